/*
 * Cuts a byte stream into frames inside one reusable buffer. After allocate(), a reader fills
 * space(), reports the count to received() and calls next(); on FRAME it uses the payload and
 * calls consume(), then next() again, as more frames may already be held. The unread bytes lie
 * between m_pos and m_end, and m_need tells space() how much room the next step requires.
 */
#include "VqFrameAssembler.h"

#include <cstdlib>
#include <cstring>

#include "VqBigEndian.h"
#include "VqTCPIPTransportTrace.h"

namespace {

const int kInfo = VQ_TCPIP_RECEIVE;

} // namespace

VqFrameAssembler::VqFrameAssembler()
    : m_buffer(nullptr), m_size(0), m_cap(0), m_pos(0), m_end(0), m_need(HEADER_LENGTH),
      m_frameLength(0)
{
}

VqFrameAssembler::~VqFrameAssembler()
{
    std::free(m_buffer);
}

unsigned VqFrameAssembler::Cap(int maxSize)
{
    // Zero and negative values select SIZE_CAP, while 5 is raised to 10.
    if (maxSize < 1 || static_cast<unsigned>(maxSize) > SIZE_CAP)
        return SIZE_CAP;
    /* Below a header no frame could ever be read. */
    return static_cast<unsigned>(maxSize) < HEADER_LENGTH ? HEADER_LENGTH
                                                          : static_cast<unsigned>(maxSize);
}

unsigned VqFrameAssembler::FirstSize(int expectedSize, unsigned cap)
{
    // A negative size is added to the default: -100 gives 524340 + 100 = 524440. The wider type
    // keeps the negation from overflowing for the smallest int.
    const long long wanted = expectedSize > 0 ? static_cast<long long>(expectedSize)
                                              : DEFAULT_SIZE - static_cast<long long>(expectedSize);
    if (wanted > static_cast<long long>(cap))
        return cap;
    return wanted < HEADER_LENGTH ? HEADER_LENGTH : static_cast<unsigned>(wanted);
}

bool VqFrameAssembler::allocate(unsigned firstSize, unsigned cap)
{
    char* buffer = static_cast<char*>(std::malloc(firstSize));
    if (!buffer)
        return false;
    // Released only once the new buffer exists, so a failure keeps the old one and its contents.
    std::free(m_buffer);
    m_buffer = buffer;
    m_size = firstSize;
    m_cap = cap;
    m_pos = m_end = 0;
    m_need = HEADER_LENGTH;
    m_frameLength = 0;
    return true;
}

void VqFrameAssembler::moveToFront()
{
    const size_t held = m_end - m_pos;
    // The old and new ranges may overlap, which memmove allows and memcpy does not.
    if (m_pos != 0 && held > 0)
        std::memmove(m_buffer, m_buffer + m_pos, held);
    m_pos = 0;
    m_end = held;
}

char* VqFrameAssembler::space(size_t& room)
{
    // With size 100, m_pos 92, m_end 95 and m_need 7, only 5 bytes are free at the end, so the 3
    // held bytes move to the front and room becomes 97.
    if (m_size - m_end < m_need && m_pos != 0)
        moveToFront();
    room = m_size - m_end;
    return m_buffer + m_end;
}

void VqFrameAssembler::received(size_t count)
{
    m_end += count;
    // A read may bring more than was needed; without the clamp the unsigned difference would wrap.
    m_need = count >= m_need ? 0 : m_need - count;
}

unsigned char VqFrameAssembler::versionMajor() const
{
    return static_cast<unsigned char>(m_buffer[m_pos]);
}

unsigned char VqFrameAssembler::versionMinor() const
{
    return static_cast<unsigned char>(m_buffer[m_pos + 1]);
}

bool VqFrameAssembler::grow(unsigned frameLength)
{
    /* Room for the frame and a header behind it, never above the cap. */
    unsigned long long wanted = static_cast<unsigned long long>(frameLength) + HEADER_LENGTH;
    // With a cap of 1000, a frame of 995 wants 1005 and gets 1000. The frame still fits, because
    // next() has already refused lengths above the cap.
    if (wanted > m_cap)
        wanted = m_cap;
    const size_t newSize = static_cast<size_t>(wanted);
    char* buffer = static_cast<char*>(std::malloc(newSize));
    if (!buffer)
        return false;
    const size_t held = m_end - m_pos;
    // The held bytes fit, since next() grows only for a frame longer than the old buffer.
    std::memcpy(buffer, m_buffer + m_pos, held);
    std::free(m_buffer);
    m_buffer = buffer;
    m_size = static_cast<unsigned>(newSize);
    m_pos = 0;
    m_end = held;
    return true;
}

VqFrameAssembler::Result VqFrameAssembler::next()
{
    const size_t held = m_end - m_pos;
    if (held < HEADER_LENGTH) {
        m_need = HEADER_LENGTH - held;
        return NEED_MORE;
    }
    const unsigned char* header = reinterpret_cast<const unsigned char*>(m_buffer + m_pos);
    // Stored before the checks, so frameLength() also reports the length of a refused frame.
    m_frameLength = VqGetBigEndian(header + 2, 4);
    if (header[0] != 1 || header[1] != 1)
        return BAD_VERSION;
    if (m_frameLength < HEADER_LENGTH)
        return BAD_LENGTH;
    if (m_frameLength > m_size) {
        if (m_frameLength > m_cap)
            return OVER_LIMIT;
        // Growing frees the old buffer, so header must not be used after this; held stays correct.
        if (!grow(m_frameLength))
            return NO_MEMORY;
    }
    if (held < m_frameLength) {
        TR_LogFormat(kInfo, "TCP/IP transport; incomplete packet detected.");
        // Moving now guarantees that the missing bytes fit behind those held.
        if (m_pos + m_frameLength > m_size)
            moveToFront();
        m_need = m_frameLength - held;
        return NEED_MORE;
    }
    return FRAME;
}

void VqFrameAssembler::consume()
{
    m_pos += m_frameLength;
    // An emptied buffer restarts at the front, which saves a later move.
    if (m_pos == m_end)
        m_pos = m_end = 0;
    m_need = HEADER_LENGTH;
    // payloadLength() subtracts the header from this, so the payload must be read before
    // consume().
    m_frameLength = 0;
}
