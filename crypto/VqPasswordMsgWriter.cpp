/*
 * Builds a password-change message in a fixed-size buffer and writes it out as base64 text. The
 * order is Start, AddParm for each field, then WriteMessage, which fills in the header last
 * because the length and count are known only then. Start allocates the buffer on first use;
 * without it AddParm and WriteMessage return false. A further Start clears the buffer and begins a
 * new message of the same version.
 */
#include "VqPasswordMsg.h"

#include <climits>
#include <cstring>
#include <new>

#include "VqBase64.h"
#include "VqBigEndian.h"
#include "VqFips140Mode.h"
#include "VqPasswordMsgDigest.h"
#include "VqSecureZero.h"

namespace {

uint32_t headerFor(uint32_t version)
{
    return version == 2 ? kPwmV2Header : kPwmV1Header;
}

} // namespace

// m_headerLength is computed from m_version, so the class must declare m_version first: members
// are initialised in declaration order.
CVqPasswordMsgWriter::CVqPasswordMsgWriter()
    : m_buffer(nullptr), m_pos(0), m_version(CVqFips140Mode::WantsFips() ? 2 : 1), m_length(0),
      m_count(0), m_headerLength(headerFor(m_version)), m_type(0)
{
}

// FIPS-only mode raises a request for version 1 to 2, as version 1 depends on MD5. Numbers other
// than 2 otherwise give version 1.
CVqPasswordMsgWriter::CVqPasswordMsgWriter(uint32_t version)
    : m_buffer(nullptr), m_pos(0), m_version(version == 2 || CVqFips140Mode::IsFipsOnly() ? 2 : 1),
      m_length(0), m_count(0), m_headerLength(headerFor(m_version)), m_type(0)
{
}

CVqPasswordMsgWriter::~CVqPasswordMsgWriter()
{
    VqSecureZero(m_buffer, VQ_PASSWORD_MSG_MAX_SIZE);
    delete[] m_buffer;
}

VqPasswordMsg_Message_t CVqPasswordMsgWriter::Start(const VqPasswordMsg_Message_t& type)
{
    if (m_buffer == nullptr)
        m_buffer = new (std::nothrow) unsigned char[VQ_PASSWORD_MSG_MAX_SIZE];
    if (m_buffer != nullptr)
        VqSecureZero(m_buffer, VQ_PASSWORD_MSG_MAX_SIZE);
    // Reserves the header, so the first field lands at byte 32 or 44. From here on m_pos and
    // m_length stay equal.
    m_length = m_headerLength;
    m_pos = m_length;
    m_count = 0;
    m_type = static_cast<uint32_t>(type);
    return type;
}

// Checks no bounds: the AddParm callers must first make sure that 8 + length bytes fit. A 5-byte
// text added at position 32 takes 13 bytes and moves m_pos to 45.
bool CVqPasswordMsgWriter::append(uint32_t id, const unsigned char* value, uint32_t length)
{
    VqPutBigEndian(m_buffer + m_pos, id, 4);
    VqPutBigEndian(m_buffer + m_pos + 4, length, 4);
    std::memcpy(m_buffer + m_pos + kPwmFieldHeader, value, length);
    m_pos += kPwmFieldHeader + length;
    m_length = m_pos;
    ++m_count;
    return true;
}

bool CVqPasswordMsgWriter::AddParm(const VqPasswordMsg_Field_t& id, const char* text)
{
    if (m_buffer == nullptr || text == nullptr)
        return false;
    // A text with no end within the limit yields the limit itself, which the room test then
    // refuses. That test leaves at least one byte free: 5 characters need 13 bytes and are refused
    // when room is 13.
    const std::size_t n = strnlen(text, VQ_PASSWORD_MSG_MAX_SIZE);
    const std::size_t room = VQ_PASSWORD_MSG_MAX_SIZE - m_length;
    if (n + kPwmFieldHeader >= room)
        return false;
    return append(static_cast<uint32_t>(id), reinterpret_cast<const unsigned char*>(text),
                  static_cast<uint32_t>(n));
}

bool CVqPasswordMsgWriter::AddParm(const VqPasswordMsg_Field_t& id, const uint32_t& value)
{
    // 12 is the 8-byte field header plus the 4-byte number; here too one byte must stay free.
    if (m_buffer == nullptr || VQ_PASSWORD_MSG_MAX_SIZE - m_length <= 12)
        return false;
    unsigned char number[4];
    VqPutBigEndian(number, value, 4);
    return append(static_cast<uint32_t>(id), number, sizeof number);
}

bool CVqPasswordMsgWriter::WriteMessage(char* out, uint32_t outSize)
{
    if (out == nullptr || outSize == 0)
        return false;
    // The encoder takes an int size, so a larger outSize is capped instead of turning negative.
    const int size = outSize > INT_MAX ? INT_MAX : static_cast<int>(outSize);
    out[0] = 0;
    if (m_buffer == nullptr)
        return false;
    VqPutBigEndian(m_buffer + kPwmVersionAt, m_version, 4);
    VqPutBigEndian(m_buffer + kPwmTypeAt, m_type, 4);
    VqPutBigEndian(m_buffer + kPwmLengthAt, m_length, 4);
    VqPutBigEndian(m_buffer + kPwmCountAt, m_count, 4);
    if (m_version == 2)
        std::memset(m_buffer + kPwmV2DigestAt, 0, kPwmV2DigestSize);
    unsigned char value[16 + kPwmV2DigestSize];
    if (!VqPasswordMsgDigest(m_version, m_buffer, m_length, value))
        return false;
    // Placing the value does not upset it: bytes 0-15 lie outside the hash and bytes 32-43 of
    // version 2 were hashed as zeros.
    VqPasswordMsgPlaceDigest(m_version, m_buffer, value);
    return ascii_encode(m_buffer, static_cast<int>(m_length), out, size) >= 0;
}
