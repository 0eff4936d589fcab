/*
 * Builds and checks packets nested three deep: a frame holds an IPC packet, which holds a channel
 * packet with the payload. Each layer starts with two version bytes and a big-endian length that
 * counts its own header. The builders work from the inside out and can write wrong header values
 * on request. For reading, CVqTestFrameReader cuts a byte stream into frames, and
 * VqTestDecodeFramePayload then takes one frame's payload apart.
 */
#include "VqTestConApiCodec.h"

#include <algorithm>

namespace {

// Writes the six bytes common to all three headers. A negative form.length selects the true
// length; any other value is written as given, even when it disagrees with the packet.
void PutHeaderStart(VqTestBytes& out, const VqTestHeaderForm& form, std::size_t trueLength)
{
    out.push_back(form.version[0]);
    out.push_back(form.version[1]);
    VqTestPutBE32(out, form.length < 0 ? static_cast<std::uint32_t>(trueLength)
                                       : static_cast<std::uint32_t>(form.length));
}

bool AllZero(const std::uint8_t* at, std::size_t count)
{
    return std::all_of(at, at + count, [](std::uint8_t b) { return b == 0; });
}

} // namespace

// Most significant byte first: 258 becomes 0, 0, 1, 2.
void VqTestPutBE32(VqTestBytes& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// Needs four readable bytes. The casts come before the shifts because a byte of 128 or more
// shifted by 24 would not fit a signed int.
std::uint32_t VqTestGetBE32(const std::uint8_t* at)
{
    return (static_cast<std::uint32_t>(at[0]) << 24) | (static_cast<std::uint32_t>(at[1]) << 16) |
           (static_cast<std::uint32_t>(at[2]) << 8) | at[3];
}

VqTestBytes VqTestText(const std::string& text)
{
    return VqTestBytes(text.begin(), text.end());
}

std::string VqTestString(const VqTestBytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

VqTestBytes VqTestFrame(const VqTestBytes& payload, const VqTestHeaderForm& form)
{
    VqTestBytes out;
    out.reserve(kVqTestFrameHeader + payload.size());
    PutHeaderStart(out, form, kVqTestFrameHeader + payload.size());
    // Four reserved bytes complete a ten-byte header, which kVqTestFrameHeader must match.
    // CVqTestFrameReader rejects the frame if they are not zero.
    out.insert(out.end(), 4, 0);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

VqTestBytes VqTestIpcPacket(std::uint32_t providerId, const VqTestBytes& channelPacket,
                            const VqTestHeaderForm& form)
{
    VqTestBytes out;
    out.reserve(kVqTestIpcHeader + channelPacket.size());
    PutHeaderStart(out, form, kVqTestIpcHeader + channelPacket.size());
    // The reserved bytes fill offsets 6 to 14 and put the provider id at 15, where the decoder
    // reads it.
    out.insert(out.end(), 9, 0);
    VqTestPutBE32(out, providerId);
    out.insert(out.end(), channelPacket.begin(), channelPacket.end());
    return out;
}

VqTestBytes VqTestChannelPacket(std::uint8_t type, std::uint32_t messageId, std::uint32_t timeoutMs,
                                const VqTestBytes& payload, const VqTestHeaderForm& form)
{
    VqTestBytes out;
    out.reserve(kVqTestChannelHeader + payload.size());
    PutHeaderStart(out, form, kVqTestChannelHeader + payload.size());
    // The type sits at offset 6, the reserved bytes at 7 to 10, the message id at 11 and the
    // timeout at 15. The decoder uses the same offsets, so both must change together.
    out.push_back(type);
    out.insert(out.end(), 4, 0);
    VqTestPutBE32(out, messageId);
    VqTestPutBE32(out, timeoutMs);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Three payload bytes give a channel packet of 22 bytes, an IPC packet of 41 and a frame of 51.
VqTestBytes VqTestWire(std::uint32_t providerId, std::uint8_t type, std::uint32_t messageId,
                       std::uint32_t timeoutMs, const VqTestBytes& payload)
{
    return VqTestFrame(
        VqTestIpcPacket(providerId, VqTestChannelPacket(type, messageId, timeoutMs, payload)));
}

// Expects the payload from CVqTestFrameReader::Next, without the frame header. Each size check
// comes before the reads that depend on it. On failure error is set and out may already hold the
// provider id.
bool VqTestDecodeFramePayload(const std::uint8_t* data, std::size_t length,
                              VqTestChannelMessage& out, std::string& error)
{
    if (length < kVqTestIpcHeader) {
        error = "IPC packet shorter than its header";
        return false;
    }
    if (data[0] != 1 || data[1] != 1) {
        error = "IPC packet with a bad version";
        return false;
    }
    // The match must be exact, so trailing bytes are refused as well as missing ones.
    if (VqTestGetBE32(data + 2) != length) {
        error = "IPC length field differs from the frame";
        return false;
    }
    if (!AllZero(data + 6, 9)) {
        error = "IPC reserved bytes not zero";
        return false;
    }
    out.providerId = VqTestGetBE32(data + 15);
    const std::uint8_t* channel = data + kVqTestIpcHeader;
    const std::size_t channelLength = length - kVqTestIpcHeader;
    if (channelLength < kVqTestChannelHeader) {
        error = "channel packet shorter than its header";
        return false;
    }
    if (channel[0] != 1 || channel[1] != 1) {
        error = "channel packet with a bad version";
        return false;
    }
    if (VqTestGetBE32(channel + 2) != channelLength) {
        error = "channel length field differs from the IPC packet";
        return false;
    }
    if (!AllZero(channel + 7, 4)) {
        error = "channel reserved bytes not zero";
        return false;
    }
    out.type = channel[6];
    out.messageId = VqTestGetBE32(channel + 11);
    out.timeoutMs = VqTestGetBE32(channel + 15);
    // A packet that is only a header gives an empty payload.
    out.payload.assign(channel + kVqTestChannelHeader, channel + channelLength);
    return true;
}

void CVqTestFrameReader::Append(const std::uint8_t* data, std::size_t length)
{
    if (m_start > 0 && m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
    }
    m_buffer.insert(m_buffer.end(), data, data + length);
}

// Delivers at most one frame per call, so call it until it returns NeedMore. Broken consumes
// nothing, so the next call meets the same bytes again.
CVqTestFrameReader::Result CVqTestFrameReader::Next(VqTestBytes& frame, VqTestBytes& payload,
                                                    std::string& error)
{
    const std::size_t available = m_buffer.size() - m_start;
    if (available < kVqTestFrameHeader)
        return NeedMore;
    const std::uint8_t* at = m_buffer.data() + m_start;
    if (at[0] != 1 || at[1] != 1) {
        error = "frame with a bad version";
        return Broken;
    }
    const std::uint32_t length = VqTestGetBE32(at + 2);
    if (length < kVqTestFrameHeader) {
        error = "frame length shorter than its header";
        return Broken;
    }
    // Tested before waiting for the body, so an oversized frame is refused from its header and not
    // buffered first.
    if (length > m_maxFrame) {
        error = "frame longer than the service accepts";
        return Broken;
    }
    if (!AllZero(at + 6, 4)) {
        error = "frame reserved bytes not zero";
        return Broken;
    }
    if (available < length)
        return NeedMore;
    // Both copies are made before the buffer is cleared or shifted below, since that would
    // invalidate the pointer at.
    frame.assign(at, at + length);
    payload.assign(at + kVqTestFrameHeader, at + length);
    m_start += length;
    if (m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
    } else if (m_start > (1u << 20)) {
        // Consumed bytes are dropped only once they exceed 1 MiB, which avoids moving the unread
        // rest after every frame.
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start));
        m_start = 0;
    }
    return Frame;
}
