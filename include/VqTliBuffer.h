#ifndef VQ_TLI_BUFFER_H
#define VQ_TLI_BUFFER_H

#include "VqSerialize.h"
#include "vq_export.h"

/* A serializer that allocates and grows its own block, between 32,784 bytes
   and its size limit. A block it allocated (a "local" block) always has 4
   spare bytes in front of the data, so a sender can write the frame length
   in place and send length and payload from one buffer. */
class VQ_EXPORT CVqTliBuffer : public CVqSerializable {
public:
    /* How SetSize treats the contents of the new block. KEEP_UNFILLED keeps
       the data like KEEP but leaves the rest of the block as the allocator
       gave it, for a reader that overwrites it before it counts as data:
       a block grown that way costs no memory until bytes arrive in it. */
    enum Treatment {
        TREAT_KEEP = 0,
        TREAT_ZEROFILL = 1,
        TREAT_UNDEFINED = 2,
        TREAT_KEEP_UNFILLED = 3
    };

    static constexpr long kMinBlockSize = 32784;
    static constexpr long kMaxAllowedSize = 2097152000;
    static constexpr long kFrontBytes = 4;

    CVqTliBuffer();
    explicit CVqTliBuffer(long maxAllowed);
    /* Wraps caller memory; the block stays the caller's. */
    CVqTliBuffer(void* p, long size);
    CVqTliBuffer(long maxAllowed, long initial);
    ~CVqTliBuffer() override;

    bool IsValid() const override;
    bool IsLocalBuffer() const override;
    /* Grows the block when n more bytes do not fit, up to the limit. */
    bool CanFit(long n) override;

    void SetMaxAllowedSize(long n);
    long GetMaxAllowedSize() const { return maxAllowedSize; }
    /* Makes a local block of at least 32,784 bytes; size <= 0 frees it. */
    bool SetSize(long size, Treatment t);
    /* Frees a local block, then adopts p as AttachNewBuffer does. */
    bool ReplaceBuffer(void* p, long size, bool keepPositions);
    bool FreeBuffer();
    void ZeroFill();

protected:
    void FreeLocalBlock();

    long maxAllowedSize;
    bool isLocal;
};

#endif
