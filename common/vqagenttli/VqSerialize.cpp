/*
 * Packs values into one byte block and unpacks them again; the direction decides which of the two
 * most Serialize overloads do, so one routine can serve both. Sequential writes go through Append
 * at dataLength, sequential reads through TakeBytes at readPosition. Room or data is checked
 * first, and a refused call leaves its position where it was. Integers are stored big-endian. The
 * block is either allocated here, and then wiped and freed here, or borrowed from the caller, who
 * keeps it alive.
 */
#include "VqSerialize.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "VqBigEndian.h"
#include "VqDecimalText.h"
#include "VqSecureZero.h"
#include "VqTliLog.h"

namespace {

const int kShortItemMaxValue = 253;

/* a + b, pinned to the long range, so a trace of an absurd request still
   shows a meaningful number. */
long SaturatedSum(long a, long b)
{
    long sum;
    // Overflow needs both operands to have the same sign, so the sign of b tells which end was
    // passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? LONG_MAX : LONG_MIN;
    return sum;
}

bool InsideBlock(const void* p, const unsigned char* block, long size)
{
    // Compared as integers, since ordering pointers from unrelated blocks is not defined in C++.
    // The address just past the block counts as outside.
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    return block != nullptr && at >= start && at - start < static_cast<std::uintptr_t>(size);
}

} // namespace

CVqSerializable::CVqSerializable(long size)
    : ownsBuffer(1), direction(DIR_WRITE), readPosition(0), dataLength(0), bufferSize(0),
      buffer(nullptr)
{
    // A size of zero or less, or a failed allocation, leaves a null block of size 0. IsValid then
    // returns false.
    if (size > 0) {
        buffer = new (std::nothrow) unsigned char[size]();
        if (buffer != nullptr)
            bufferSize = size;
    }
}

CVqSerializable::CVqSerializable(void* p, long size)
    : ownsBuffer(0), direction(DIR_WRITE), readPosition(0), dataLength(0),
      bufferSize(p == nullptr || size < 0 ? 0 : size), buffer(static_cast<unsigned char*>(p))
{
}

CVqSerializable::~CVqSerializable()
{
    if (ownsBuffer)
        ReleaseOwned();
}

void CVqSerializable::ReleaseOwned()
{
    // The wipe must come before delete[], while the block still belongs to this object.
    VqSecureZero(buffer, static_cast<std::size_t>(bufferSize));
    delete[] buffer;
    buffer = nullptr;
    bufferSize = 0;
}

bool CVqSerializable::IsValid() const
{
    return buffer != nullptr;
}

bool CVqSerializable::IsLocalBuffer() const
{
    return ownsBuffer != 0;
}

bool CVqSerializable::CanFit(long n)
{
    // Subtracting keeps a huge n from overflowing the test. With 90 of 100 bytes used, 10 fit and
    // 11 do not.
    if (n >= 0 && n <= bufferSize - dataLength)
        return true;
    VQ_TLI_LOG("Can not serialize %ld bytes in %ld byte buffer",
               VqDecimalText(SaturatedSum(dataLength, n)).c_str(), VqDecimalText(bufferSize).c_str());
    return false;
}

bool CVqSerializable::CanGet(long n)
{
    // SetDataPosition may put the position past dataLength; then even a read of zero bytes is
    // refused.
    if (n >= 0 && readPosition <= dataLength && n <= dataLength - readPosition)
        return true;
    VQ_TLI_LOG("Can not un-serialize %ld bytes from %ld byte buffer",
               VqDecimalText(SaturatedSum(readPosition, n)).c_str(), VqDecimalText(dataLength).c_str());
    return false;
}

bool CVqSerializable::HasRoom(long n)
{
    // Answers the usual case itself and calls CanFit only for a request this test refuses.
    if (n >= 0 && n <= bufferSize - dataLength)
        return true;
    return CanFit(n);
}

bool CVqSerializable::HasData(long n)
{
    if (n >= 0 && readPosition <= dataLength && n <= dataLength - readPosition)
        return true;
    return CanGet(n);
}

bool CVqSerializable::AttachNewBuffer(void* p, long size, bool keepPositions)
{
    const bool wasOwned = ownsBuffer != 0;
    unsigned char* adopted = static_cast<unsigned char*>(p);
    // Re-attaching the owned block itself must not free it under the caller.
    if (ownsBuffer && adopted != buffer) {
        ReleaseOwned();
        ownsBuffer = 0;
    }
    buffer = adopted;
    // A null block always gets size 0, so later checks refuse to place bytes in it.
    bufferSize = adopted == nullptr || size < 0 ? 0 : size;
    if (keepPositions) {
        // Kept positions are cut to the new size: a dataLength of 80 becomes 50 in a 50-byte
        // block.
        if (readPosition > bufferSize)
            readPosition = bufferSize;
        if (dataLength > bufferSize)
            dataLength = bufferSize;
    } else {
        direction = DIR_WRITE;
        readPosition = 0;
        dataLength = 0;
    }
    return wasOwned;
}

void CVqSerializable::Reset()
{
    // Old contents are erased along with the positions; the block, its size and its ownership
    // stay.
    if (buffer != nullptr && bufferSize > 0)
        std::memset(buffer, 0, static_cast<std::size_t>(bufferSize));
    direction = DIR_WRITE;
    readPosition = 0;
    dataLength = 0;
}

void CVqSerializable::SetDataLength(long n)
{
    // Keeping dataLength between 0 and bufferSize is what lets the room checks subtract without
    // going negative.
    dataLength = n < 0 ? 0 : (n > bufferSize ? bufferSize : n);
}

void CVqSerializable::SetDataPosition(long n)
{
    readPosition = n < 0 ? 0 : (n > bufferSize ? bufferSize : n);
}

void CVqSerializable::SetDirection(int d)
{
    // Any value other than DIR_WRITE means reading.
    const int wanted = d != DIR_WRITE ? DIR_READ : DIR_WRITE;
    if (wanted == direction)
        return;
    direction = wanted;
    // Turning to reading starts at the first byte and keeps the data; turning to writing drops the
    // data but does not erase it. Setting the current direction again changes nothing.
    if (direction == DIR_READ)
        readPosition = 0;
    else
        dataLength = 0;
}

bool CVqSerializable::PutBytes(const void* p, long n)
{
    return Append(nullptr, 0, p, n);
}

/* Appends head then body as one write: both fit or nothing is written. The
   body may lie in this very buffer; growing moves it, so it is re-found. */
bool CVqSerializable::Append(const void* head, int headLength, const void* body, long bodyLength)
{
    if (bodyLength < 0 || (body == nullptr && bodyLength > 0))
        return false;
    // The offset must be taken before HasRoom, because the old pointer may be stale once the block
    // has moved.
    const bool bodyInside = InsideBlock(body, buffer, bufferSize);
    const long bodyOffset =
        bodyInside ? static_cast<long>(static_cast<const unsigned char*>(body) - buffer) : 0;
    // A sum that would overflow is pinned at LONG_MAX instead of wrapping to a small number that
    // seems to fit.
    if (!HasRoom(SaturatedSum(headLength, bodyLength)))
        return false;
    if (bodyInside)
        body = buffer + bodyOffset;
    if (headLength > 0) {
        std::memcpy(buffer + dataLength, head, static_cast<std::size_t>(headLength));
        dataLength += headLength;
    }
    if (bodyLength > 0) {
        // memmove, because a body from this same block may overlap its destination.
        std::memmove(buffer + dataLength, body, static_cast<std::size_t>(bodyLength));
        dataLength += bodyLength;
    }
    return true;
}

bool CVqSerializable::TakeBytes(void* p, long n)
{
    // On refusal neither p nor the read position changes.
    if (!HasData(n))
        return false;
    if (n > 0)
        std::memcpy(p, buffer + readPosition, static_cast<std::size_t>(n));
    readPosition += n;
    return true;
}

bool CVqSerializable::TakeUnsigned(int width, unsigned long& value)
{
    // Room for four bytes, so width must be 1 to 4.
    unsigned char bytes[4];
    if (!TakeBytes(bytes, width))
        return false;
    value = VqGetBigEndian(bytes, width);
    return true;
}

bool CVqSerializable::PutUnsigned(int width, unsigned long value)
{
    unsigned char bytes[4];
    VqPutBigEndian(bytes, static_cast<uint32_t>(value), width);
    return Append(bytes, width, nullptr, 0);
}

bool CVqSerializable::Serialize(char& value)
{
    if (direction == DIR_WRITE)
        return PutUnsigned(1, static_cast<unsigned char>(value));
    unsigned long v;
    if (!TakeUnsigned(1, v))
        return false;
    value = static_cast<char>(v);
    return true;
}

bool CVqSerializable::Serialize(short& value)
{
    // The unsigned casts keep the bit pattern: -2 becomes 65534, is stored as FF FE and returns
    // through uint16_t as -2.
    if (direction == DIR_WRITE)
        return PutUnsigned(2, static_cast<unsigned short>(value));
    unsigned long v;
    if (!TakeUnsigned(2, v))
        return false;
    value = static_cast<short>(static_cast<uint16_t>(v));
    return true;
}

bool CVqSerializable::Serialize(int& value)
{
    if (direction == DIR_WRITE)
        return PutUnsigned(4, static_cast<uint32_t>(value));
    unsigned long v;
    if (!TakeUnsigned(4, v))
        return false;
    value = static_cast<int>(static_cast<uint32_t>(v));
    return true;
}

bool CVqSerializable::Serialize(int& length, void*& value, bool unused)
{
    if (direction == DIR_WRITE)
        return Serialize(length, static_cast<const void*>(value), unused);

    // Remembered so that a refused item is not half consumed. If the field says 10 and only 6
    // bytes follow, the position goes back to the field itself.
    const long start = readPosition;
    unsigned long field;
    if (!TakeUnsigned(4, field))
        return false;
    length = static_cast<int>(static_cast<uint32_t>(field));
    // A negative length or one beyond the remaining data is refused here,
    // before anything could be sized or copied from it.
    if (!HasData(length)) {
        readPosition = start;
        return false;
    }
    // value points into the block and nothing is copied, so it is valid only while the block stays
    // in place and unchanged.
    value = buffer + readPosition;
    readPosition += length;
    return true;
}

bool CVqSerializable::Serialize(int length, const void* value, bool)
{
    // This overload only writes, as a const value cannot receive data.
    if (direction != DIR_WRITE || length < 0)
        return false;
    unsigned char head[4];
    VqPutBigEndian(head, static_cast<uint32_t>(length), 4);
    return Append(head, 4, value, length);
}

bool CVqSerializable::Serialize(int& id, int& length, void*& value, bool)
{
    if (direction == DIR_WRITE) {
        if (length < 0)
            return false;
        // The length byte counts its own two header bytes, so 253 + 2 = 255 is the most it can
        // hold. A 300-byte value is cut to 253 bytes, while the caller's length stays 300.
        const int cut = length > kShortItemMaxValue ? kShortItemMaxValue : length;
        const unsigned char head[2] = {static_cast<unsigned char>(id),
                                       static_cast<unsigned char>(cut + 2)};
        return Append(head, 2, value, cut);
    }

    const long start = readPosition;
    unsigned char head[2];
    if (!TakeBytes(head, 2))
        return false;
    // A length byte below 2 could not even cover the header. A value of 7 means 5 bytes of data,
    // which must all be there.
    if (head[1] < 2 || !HasData(head[1] - 2)) {
        readPosition = start;
        return false;
    }
    id = head[0];
    length = head[1] - 2;
    value = buffer + readPosition;
    readPosition += length;
    return true;
}

bool CVqSerializable::Serialize(long n, void* block, int reading, int atStart)
{
    if (n < 0 || (block == nullptr && n > 0))
        return false;
    // Access at the start is limited by bufferSize, not dataLength, and moves neither position. It
    // can thus rewrite leading bytes after the rest has been written.
    if (atStart) {
        if (n > bufferSize)
            return false;
        if (n > 0) {
            if (reading)
                std::memcpy(block, buffer, static_cast<std::size_t>(n));
            else
                std::memmove(buffer, block, static_cast<std::size_t>(n));
        }
        return true;
    }
    // Here reading chooses the way, whatever the direction is set to.
    return reading ? TakeBytes(block, n) : PutBytes(block, n);
}
