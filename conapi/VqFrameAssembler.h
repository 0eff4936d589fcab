#ifndef VQ_FRAME_ASSEMBLER_H
#define VQ_FRAME_ASSEMBLER_H

#include <stddef.h>

/* Reassembles TCP/IP transport frames (01 01, big-endian total length
   including the 10-byte header, four zero bytes, payload) from a byte
   stream read in pieces of any size. The buffer is reused for every frame
   and grows only for a longer frame, up to the cap; unread bytes are moved
   to the front only when the free space is too small for what is needed. */
class VqFrameAssembler {
public:
    static const unsigned HEADER_LENGTH = 10;
    /* The largest buffer, also when no or a larger maximum is configured. */
    static const unsigned SIZE_CAP = 0x3E900000u;
    /* The first buffer when no expected size is configured. */
    static const unsigned DEFAULT_SIZE = 524340u;

    enum Result {
        NEED_MORE,   /* read more bytes into space() */
        FRAME,       /* a complete frame: payload() and payloadLength() */
        BAD_VERSION, /* the stream cannot be read any further */
        BAD_LENGTH,  /* a length shorter than the header */
        OVER_LIMIT,  /* a frame longer than the cap */
        NO_MEMORY,   /* the buffer could not grow */
    };

    VqFrameAssembler();
    ~VqFrameAssembler();
    VqFrameAssembler(const VqFrameAssembler&) = delete;
    VqFrameAssembler& operator=(const VqFrameAssembler&) = delete;

    /* The first buffer's size and the cap for the configured expected and
       largest sizes (either may be 0 or negative). */
    static unsigned FirstSize(int expectedSize, unsigned cap);
    static unsigned Cap(int maxSize);

    /* Allocates the first buffer; false when it cannot be. */
    bool allocate(unsigned firstSize, unsigned cap);
    bool allocated() const { return m_buffer != nullptr; }

    /* Where the next read goes, and how many bytes fit there (never 0 while
       next() asks for more). */
    char* space(size_t& room);
    /* count bytes were read into space(). */
    void received(size_t count);

    /* Looks at the bytes held. FRAME leaves the frame in place until
       consume(). */
    Result next();
    const char* payload() const { return m_buffer + m_pos + HEADER_LENGTH; }
    unsigned payloadLength() const { return m_frameLength - HEADER_LENGTH; }
    /* The version bytes and length of the frame last looked at. */
    unsigned char versionMajor() const;
    unsigned char versionMinor() const;
    unsigned frameLength() const { return m_frameLength; }
    /* Drops the frame that next() returned. */
    void consume();

    unsigned size() const { return m_size; }
    unsigned cap() const { return m_cap; }

private:
    bool grow(unsigned frameLength);
    void moveToFront();

    char* m_buffer;
    unsigned m_size;
    unsigned m_cap;
    size_t m_pos;  /* first unprocessed byte */
    size_t m_end;  /* behind the last byte held */
    size_t m_need; /* bytes still missing before next() can go on */
    unsigned m_frameLength;
};

#endif
