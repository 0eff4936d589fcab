#ifndef VQ_TEST_CONAPI_CODEC_H
#define VQ_TEST_CONAPI_CODEC_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/* The test service's own encoder and decoder of the connection API's three
   layers. Written apart from the library on purpose: a misreading of the
   wire format must not be made on both sides of a test.

   transport frame: 01 01, BE32 10 + n, 4 zero bytes, n bytes (an IPC packet)
   IPC packet:      01 01, BE32 19 + n, 9 zero bytes, BE32 provider id, n bytes
   channel packet:  01 01, BE32 19 + n, type, 4 zero bytes, BE32 message id,
                    BE32 time-out in ms, n bytes of payload */

using VqTestBytes = std::vector<std::uint8_t>;

constexpr std::size_t kVqTestFrameHeader = 10;
constexpr std::size_t kVqTestIpcHeader = 19;
constexpr std::size_t kVqTestChannelHeader = 19;
/* All three headers in front of a payload. */
constexpr std::size_t kVqTestAllHeaders =
    kVqTestFrameHeader + kVqTestIpcHeader + kVqTestChannelHeader;

/* Channel message types. */
enum VqTestMessageType : std::uint8_t {
    kVqTestRequest = 1,
    kVqTestResponseOk = 2,
    kVqTestResponseError = 3,
    kVqTestStandalone = 4,
};

/* What a header says about itself; the defaults give a well-formed header.
   Tests change them to write bad versions and short or lying lengths. */
struct VqTestHeaderForm {
    std::uint8_t version[2] = {1, 1};
    /* The length field; -1 writes the true length. */
    long long length = -1;
};

void VqTestPutBE32(VqTestBytes& out, std::uint32_t value);
std::uint32_t VqTestGetBE32(const std::uint8_t* at);
VqTestBytes VqTestText(const std::string& text);
std::string VqTestString(const VqTestBytes& bytes);

VqTestBytes VqTestFrame(const VqTestBytes& payload, const VqTestHeaderForm& form = {});
VqTestBytes VqTestIpcPacket(std::uint32_t providerId, const VqTestBytes& channelPacket,
                            const VqTestHeaderForm& form = {});
VqTestBytes VqTestChannelPacket(std::uint8_t type, std::uint32_t messageId, std::uint32_t timeoutMs,
                                const VqTestBytes& payload, const VqTestHeaderForm& form = {});
/* All three layers around one payload, every header well-formed. */
VqTestBytes VqTestWire(std::uint32_t providerId, std::uint8_t type, std::uint32_t messageId,
                       std::uint32_t timeoutMs, const VqTestBytes& payload);

/* One channel message as decoded from a whole transport frame. */
struct VqTestChannelMessage {
    std::uint32_t providerId = 0;
    std::uint8_t type = 0;
    std::uint32_t messageId = 0;
    std::uint32_t timeoutMs = 0;
    VqTestBytes payload;
};

/* Decodes the IPC and channel layers of one frame's payload, checking every
   version, length and reserved byte; false with what was wrong. */
bool VqTestDecodeFramePayload(const std::uint8_t* data, std::size_t length,
                              VqTestChannelMessage& out, std::string& error);

/* Cuts a byte stream into transport frames as they complete. */
class CVqTestFrameReader {
public:
    explicit CVqTestFrameReader(std::size_t maxFrame) : m_maxFrame(maxFrame) {}

    enum Result { NeedMore, Frame, Broken };
    void Append(const std::uint8_t* data, std::size_t length);
    /* Frame: payload holds the next frame's payload (and frame the whole
       frame). Broken: the stream cannot be read on; error says why. */
    Result Next(VqTestBytes& frame, VqTestBytes& payload, std::string& error);

private:
    std::size_t m_maxFrame;
    VqTestBytes m_buffer;
    std::size_t m_start = 0;
};

#endif
