/*
 * Keeps the bytes, length, position and direction of a request so that Restore can put them back
 * before a retry. All objects on a thread share the vector from Bytes, so only one copy may be
 * live per thread; a second would replace the first one's bytes.
 */
#include "VqRequestCopy.h"

#include <cstring>

#include "VqTliBuffer.h"

std::vector<unsigned char>& VqRequestCopy::Bytes()
{
    static thread_local std::vector<unsigned char> bytes;
    return bytes;
}

VqRequestCopy::VqRequestCopy(CVqTliBuffer& buffer)
    : m_buffer(buffer),
      m_length(buffer.GetDataLength()),
      m_position(buffer.GetDataPosition()),
      m_direction(buffer.GetDirection())
{
    std::vector<unsigned char>& bytes = Bytes();
    bytes.clear();
    if (m_length > 0 && buffer.GetBuffer()) {
        bytes.resize(static_cast<size_t>(m_length));
        std::memcpy(bytes.data(), buffer.GetBuffer(), bytes.size());
    }
}

VqRequestCopy::~VqRequestCopy()
{
    std::vector<unsigned char>& bytes = Bytes();
    if (!bytes.empty())
        std::memset(bytes.data(), 0, bytes.size());
    // clear keeps the capacity, so the next request can reuse the block.
    bytes.clear();
}

bool VqRequestCopy::Restore()
{
    const std::vector<unsigned char>& bytes = Bytes();
    // An empty request leaves nothing to put back.
    if (bytes.empty())
        return true;
    if (m_buffer.GetDataLength() == m_length && m_buffer.GetBuffer() &&
        std::memcmp(m_buffer.GetBuffer(), bytes.data(), bytes.size()) == 0)
        return true;
    /* The direction first: switching it may empty the data. */
    if (m_buffer.GetDirection() != m_direction)
        m_buffer.SetDirection(m_direction);
    // Dropping the old data first lets CanFit measure the whole buffer.
    m_buffer.SetDataLength(0);
    m_buffer.SetDataPosition(0);
    if (!m_buffer.CanFit(m_length))
        return false;
    std::memcpy(m_buffer.GetBuffer(), bytes.data(), bytes.size());
    m_buffer.SetDataLength(m_length);
    m_buffer.SetDataPosition(m_position);
    return true;
}
