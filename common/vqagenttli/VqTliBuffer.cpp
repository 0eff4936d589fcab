/*
 * Manages the memory behind a serialisable buffer, which is either a local block allocated here or
 * memory handed in by a caller. CanFit works out a new capacity and SetSize allocates it, copies
 * what must survive and passes it to ReplaceBuffer, which frees the old local block before
 * attaching the new one. isLocal records which kind is attached, and only a local block is wiped
 * and deleted here. Such a block starts kFrontBytes before buffer, so allocating, copying and
 * releasing must allow for that offset.
 */
#include "VqTliBuffer.h"

#include <climits>
#include <cstring>
#include <new>

#include "VqDecimalText.h"
#include "VqSecureZero.h"
#include "VqTliLog.h"

namespace {

long ClampLimit(long n)
{
    if (n < 0)
        return 0;
    return n > CVqTliBuffer::kMaxAllowedSize ? CVqTliBuffer::kMaxAllowedSize : n;
}

} // namespace

CVqTliBuffer::CVqTliBuffer()
    : CVqSerializable(nullptr, 0), maxAllowedSize(kMaxAllowedSize), isLocal(false)
{
}

CVqTliBuffer::CVqTliBuffer(long maxAllowed)
    : CVqSerializable(nullptr, 0), maxAllowedSize(ClampLimit(maxAllowed)), isLocal(false)
{
}

CVqTliBuffer::CVqTliBuffer(void* p, long size)
    : CVqSerializable(p, size), maxAllowedSize(kMaxAllowedSize), isLocal(false)
{
}

CVqTliBuffer::CVqTliBuffer(long maxAllowed, long initial)
    : CVqSerializable(nullptr, 0), maxAllowedSize(ClampLimit(maxAllowed)), isLocal(false)
{
    SetSize(initial > kMinBlockSize ? initial : kMinBlockSize, TREAT_UNDEFINED);
}

CVqTliBuffer::~CVqTliBuffer()
{
    FreeLocalBlock();
}

/* A local block may have held a request with a password in it. */
void CVqTliBuffer::FreeLocalBlock()
{
    if (isLocal && buffer != nullptr) {
        unsigned char* block = buffer - kFrontBytes;
        VqSecureZero(block, static_cast<std::size_t>(bufferSize + kFrontBytes));
        delete[] block;
        buffer = nullptr;
        bufferSize = 0;
    }
    isLocal = false;
}

bool CVqTliBuffer::IsValid() const
{
    return buffer != nullptr && !(isLocal && ownsBuffer);
}

bool CVqTliBuffer::IsLocalBuffer() const
{
    return isLocal;
}

void CVqTliBuffer::SetMaxAllowedSize(long n)
{
    // A lower limit does not shrink a block already held; it only governs later growth.
    maxAllowedSize = ClampLimit(n);
}

bool CVqTliBuffer::CanFit(long n)
{
    if (n < 0)
        return false;
    // The sum is capped at LONG_MAX because a wrapped negative total would pass the capacity check
    // below.
    const long needed = n > LONG_MAX - dataLength ? LONG_MAX : dataLength + n;
    if (needed <= bufferSize)
        return true;
    if (needed <= maxAllowedSize) {
        // Doubling amortises appends; dataLength <= the limit, so 2x fits a long.
        long size = 2 * dataLength > needed ? 2 * dataLength : needed;
        if (size > maxAllowedSize)
            size = maxAllowedSize;
        return SetSize(size, TREAT_KEEP);
    }
    VQ_TLI_LOG("CanFit failed: max = %ld, wanted = %ld",
               VqDecimalText(maxAllowedSize).c_str(), VqDecimalText(needed).c_str());
    return false;
}

bool CVqTliBuffer::SetSize(long size, Treatment t)
{
    if (size > maxAllowedSize) {
        VQ_TLI_LOG("Request size too large: %ld", VqDecimalText(size).c_str());
        return false;
    }
    if (size <= 0)
        return FreeBuffer();
    if (size < kMinBlockSize)
        size = kMinBlockSize;
    const bool keep = t == TREAT_KEEP || t == TREAT_KEEP_UNFILLED;
    // A keeping resize below the stored length succeeds and leaves the old block in place, so no
    // data is cut off.
    if (keep && size < dataLength)
        return true;

    // Zeroed unless the caller overwrites it before use: "undefined"
    // contents must not expose old heap bytes.
    unsigned char* block = t == TREAT_KEEP_UNFILLED
                               ? new (std::nothrow) unsigned char[size + kFrontBytes]
                               : new (std::nothrow) unsigned char[size + kFrontBytes]();
    // Nothing has been changed yet, so a failed allocation leaves the old contents usable.
    if (block == nullptr) {
        VQ_TLI_LOG("Failed to allocate %ld bytes",
                   VqDecimalText(size + kFrontBytes).c_str());
        return false;
    }
    if (buffer != nullptr && keep) {
        // Only a local block is known to have front bytes before its data.
        if (isLocal)
            std::memcpy(block, buffer - kFrontBytes, kFrontBytes);
        if (dataLength > 0)
            std::memcpy(block + kFrontBytes, buffer, static_cast<std::size_t>(dataLength));
    }
    // The copy above must be finished first, because this call frees the old local block. It also
    // clears isLocal on the way, so the flag is set only afterwards.
    ReplaceBuffer(block + kFrontBytes, size, true);
    isLocal = true;
    return true;
}

bool CVqTliBuffer::ReplaceBuffer(void* p, long size, bool keepPositions)
{
    if (isLocal && p == buffer && p != nullptr) {
        // Handing the buffer its own block back must not free it: only the
        // positions are adjusted, within the block.
        AttachNewBuffer(p, size < bufferSize ? size : bufferSize, keepPositions);
        return true;
    }
    FreeLocalBlock();
    AttachNewBuffer(p, size, keepPositions);
    return true;
}

bool CVqTliBuffer::FreeBuffer()
{
    return ReplaceBuffer(nullptr, 0, false);
}

void CVqTliBuffer::ZeroFill()
{
    if (buffer != nullptr && bufferSize > 0)
        std::memset(buffer, 0, static_cast<std::size_t>(bufferSize));
}
