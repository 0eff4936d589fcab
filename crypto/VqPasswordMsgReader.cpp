/*
 * Decodes a base64 password-change message, checks it and hands out its fields by id. SetMsg drops
 * the previous message, decodes the text into an owned buffer and keeps it only if check accepts
 * the header and the digest; after a failure the GetArg calls find nothing. Both GetArg forms go
 * through find, which holds each field's length against m_totalLength before its value is used.
 */
#include "VqPasswordMsg.h"

#include <cstring>
#include <new>

#include "VqBase64.h"
#include "VqBigEndian.h"
#include "VqConstantTimeEqual.h"
#include "VqPasswordMsgDigest.h"
#include "VqSecureZero.h"

CVqPasswordMsgReader::CVqPasswordMsgReader()
    : m_firstField(0), m_buffer(nullptr), m_bufferSize(0), m_version(0), m_count(0), m_type(0),
      m_totalLength(0), m_headerLength(kPwmV1Header)
{
}

CVqPasswordMsgReader::~CVqPasswordMsgReader()
{
    drop();
}

// Works on an empty reader too: the wipe ignores a null buffer and delete[] accepts one. The wipe
// must come before the release, while the memory is still owned.
void CVqPasswordMsgReader::drop()
{
    VqSecureZero(m_buffer, m_bufferSize);
    delete[] m_buffer;
    m_buffer = nullptr;
    m_bufferSize = 0;
    m_firstField = 0;
    m_version = 0;
    m_count = 0;
    m_type = 0;
    m_totalLength = 0;
    m_headerLength = kPwmV1Header;
}

bool CVqPasswordMsgReader::SetMsg(const char* text)
{
    drop();
    if (text == nullptr)
        return false;
    // Far longer than any message: refused before it is decoded.
    const std::size_t n = strnlen(text, 4 * VQ_PASSWORD_MSG_MAX_SIZE);
    if (n >= 4 * VQ_PASSWORD_MSG_MAX_SIZE)
        return false;
    // Base64 turns four characters into three bytes, so a buffer of the text's length plus one has
    // room for the result.
    m_bufferSize = static_cast<uint32_t>(n + 1);
    m_buffer = new (std::nothrow) unsigned char[m_bufferSize]();
    if (m_buffer == nullptr) {
        m_bufferSize = 0;
        return false;
    }
    const int decoded = ascii_decode(text, m_buffer, static_cast<int>(m_bufferSize));
    if (decoded < 0 || !check(static_cast<uint32_t>(decoded))) {
        // check may already have stored header values from the refused message; this resets them
        // along with the buffer.
        drop();
        return false;
    }
    return true;
}

bool CVqPasswordMsgReader::check(uint32_t decodedLength)
{
    // 32 bytes cover the four numbers read below for either version. The longer version 2 header
    // is assured by the m_totalLength test: a total of 40 fails there, as 40 < 44.
    if (decodedLength < kPwmV1Header)
        return false;
    m_version = VqGetBigEndian(m_buffer + kPwmVersionAt, 4);
    m_type = VqGetBigEndian(m_buffer + kPwmTypeAt, 4);
    m_totalLength = VqGetBigEndian(m_buffer + kPwmLengthAt, 4);
    m_count = VqGetBigEndian(m_buffer + kPwmCountAt, 4);
    if (m_version != 1 && m_version != 2)
        return false;
    // Each message carries its own header length: a version-1 message
    // read after a version-2 one keeps its fields at byte 32.
    m_headerLength = m_version == 2 ? kPwmV2Header : kPwmV1Header;
    m_firstField = m_headerLength;
    if (m_totalLength < m_headerLength || m_totalLength > decodedLength)
        return false;
    unsigned char value[16 + kPwmV2DigestSize];
    // Must follow the range test, because the digest reads m_totalLength bytes of the buffer.
    // Decoded bytes beyond that length are ignored.
    if (!VqPasswordMsgDigest(m_version, m_buffer, m_totalLength, value))
        return false;
    unsigned char stored[16 + kPwmV2DigestSize];
    std::memcpy(stored, m_buffer, 16);
    if (m_version == 2)
        std::memcpy(stored + 16, m_buffer + kPwmV2DigestAt, kPwmV2DigestSize);
    return VqConstantTimeEqual(value, stored, VqPasswordMsgDigestSize(m_version));
}

bool CVqPasswordMsgReader::find(uint32_t id, uint32_t& offset, uint32_t& length) const
{
    if (m_buffer == nullptr)
        return false;
    // 64 bits keep the sums from wrapping. With pos 32 and a field length of 0xFFFFFFF8, a 32-bit
    // end would wrap round to 32 and pass the test.
    uint64_t pos = m_firstField;
    // Each round moves on by at least 8 bytes, so an oversized m_count ends at m_totalLength. Of
    // fields with the same id, the first is found.
    for (uint32_t i = 0; i < m_count; ++i) {
        if (pos + kPwmFieldHeader > m_totalLength)
            return false;
        const uint32_t fieldId = VqGetBigEndian(m_buffer + pos, 4);
        const uint32_t fieldLength = VqGetBigEndian(m_buffer + pos + 4, 4);
        const uint64_t valueAt = pos + kPwmFieldHeader;
        if (valueAt + fieldLength > m_totalLength)
            return false;
        if (fieldId == id) {
            offset = static_cast<uint32_t>(valueAt);
            length = fieldLength;
            return true;
        }
        pos = valueAt + fieldLength;
    }
    return false;
}

// Copies the field's bytes without adding a NUL or reporting the length; a 5-byte field fits an
// outSize of exactly 5.
bool CVqPasswordMsgReader::GetArg(VqPasswordMsg_Field_t id, char* out, uint32_t outSize)
{
    uint32_t offset = 0;
    uint32_t length = 0;
    if (out == nullptr || !find(static_cast<uint32_t>(id), offset, length) || outSize < length)
        return false;
    std::memcpy(out, m_buffer + offset, length);
    return true;
}

// A field of any length but 4 is refused and value stays as it was.
bool CVqPasswordMsgReader::GetArg(VqPasswordMsg_Field_t id, uint32_t& value)
{
    uint32_t offset = 0;
    uint32_t length = 0;
    if (!find(static_cast<uint32_t>(id), offset, length) || length != 4)
        return false;
    value = VqGetBigEndian(m_buffer + offset, 4);
    return true;
}
