#ifndef VQ_SERIALIZE_H
#define VQ_SERIALIZE_H

#include "vq_export.h"

/* A cursor over a byte buffer that writes or reads big-endian numbers,
   length-prefixed blobs, short items and raw blocks, one direction at a
   time. Reads hand out pointers into the buffer, never copies.

   Invariant: 0 <= readPosition, 0 <= dataLength <= bufferSize; a read never
   passes dataLength and a write never passes bufferSize. Every refusal
   leaves the cursors as they were. */
class VQ_EXPORT CVqSerializable {
public:
    enum { DIR_WRITE = 0, DIR_READ = 1 };

    /* Allocates size bytes (none when size <= 0) and owns them. */
    explicit CVqSerializable(long size);
    /* Wraps caller memory without owning it; capacity 0 when p is null or
       size is negative. */
    CVqSerializable(void* p, long size);
    virtual ~CVqSerializable();

    CVqSerializable(const CVqSerializable&) = delete;
    CVqSerializable& operator=(const CVqSerializable&) = delete;

    virtual bool IsValid() const;
    virtual bool IsLocalBuffer() const;
    /* Room for n more bytes behind the data; traces a refusal. */
    virtual bool CanFit(long n);
    /* n more unread bytes in the data; traces a refusal. */
    virtual bool CanGet(long n);

    /* Frees an owned buffer and adopts p (not owned). With keepPositions the
       cursors are cut to the new capacity, otherwise the serializer is empty
       and in write mode. Returns whether the old buffer was owned. */
    bool AttachNewBuffer(void* p, long size, bool keepPositions);
    /* Zero-fills the whole capacity; write mode, empty. */
    void Reset();
    void SetDataLength(long n);
    void SetDataPosition(long n);
    /* Switching to read rewinds the read cursor; switching to write empties
       the data. */
    void SetDirection(int d);

    /* Numbers: appended in write mode, taken at the read cursor in read mode. */
    bool Serialize(char& value);
    bool Serialize(short& value);
    bool Serialize(int& value);
    /* Blob: BE32 length, then the bytes. A read points value into the buffer. */
    bool Serialize(int& length, void*& value, bool unused);
    /* Write-only blob. */
    bool Serialize(int length, const void* value, bool unused);
    /* Short item: id byte, total-length byte (value + 2), value cut to 253. */
    bool Serialize(int& id, int& length, void*& value, bool unused);
    /* Raw block of n bytes. With atStart it copies to or from the first n
       bytes of the buffer and moves no cursor. */
    bool Serialize(long n, void* block, int reading, int atStart);

    int GetDirection() const { return direction; }
    long GetDataLength() const { return dataLength; }
    long GetDataPosition() const { return readPosition; }
    long GetBufferSize() const { return bufferSize; }
    unsigned char* GetBuffer() const { return buffer; }

protected:
    /* The inline capacity tests; the virtual checks run only on a miss. */
    bool HasRoom(long n);
    bool HasData(long n);
    bool Append(const void* head, int headLength, const void* body, long bodyLength);
    bool PutBytes(const void* p, long n);
    bool PutUnsigned(int width, unsigned long value);
    bool TakeBytes(void* p, long n);
    bool TakeUnsigned(int width, unsigned long& value);
    void ReleaseOwned();

    int ownsBuffer;
    int direction;
    long readPosition;
    long dataLength;
    long bufferSize;
    unsigned char* buffer;
};

#endif
