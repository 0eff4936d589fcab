#ifndef VQ_TEST_MESSAGES_H
#define VQ_TEST_MESSAGES_H

#include <cstdint>
#include <string>
#include <vector>

#include "VqAgentTliPacket.h"
#include "VqProtocol.h"

/* Request and reply packets of the policy-server protocol, decoded into
   plain values, as the test policy server and its test agent see them. */

struct VqTestRequestAttr {
    int id = 0;
    std::string value;
};

/* Request attributes may hold passwords: the values are wiped when the
   request goes away. */
struct VqTestRequest {
    int code = 0;
    uint32_t headerVersion = 0;
    std::vector<VqTestRequestAttr> attrs;
    std::string raw; /* the decoded plaintext, byte for byte */

    VqTestRequest() = default;
    VqTestRequest(const VqTestRequest&) = default;
    VqTestRequest& operator=(const VqTestRequest&) = default;
    ~VqTestRequest();

    /* The value of the first attribute with this id, or null. */
    const std::string* Find(int id) const;
};

struct VqTestReplyAttr {
    int id = 0;
    int number2 = 0;
    int number3 = 0;
    std::string text; /* the 64-byte text field; cut to 64, zero-padded */
    std::string value;
};

/* How a reply is spoilt on purpose, to show an agent malformed replies. */
enum class VqTestReplyFault {
    None,
    CountTooHigh, /* the header counts more attributes than follow */
    CutAttribute, /* the last attribute's final bytes are missing */
    ShortNumber   /* every numeric attribute carries only 2 bytes */
};

struct VqTestReply {
    int code = VQ_REPLY_ACCEPT;
    uint32_t headerVersion = 0;
    std::vector<VqTestReplyAttr> attrs;
    VqTestReplyFault fault = VqTestReplyFault::None;
    std::string note; /* logged with the reply; never a secret */

    const VqTestReplyAttr* Find(int id) const;
};

/* Encoders fill a new packet (attributes, then the header last; a reply's
   fault applied); decoders
   read one from a plaintext of length bytes. Each returns false on a packet
   that cannot be built or read. A decoder reads no further than the header's
   attribute count and the plaintext both allow. */
bool VqTestEncodeRequest(const VqTestRequest& request, CVqAgentTliPacket& out);
bool VqTestDecodeRequest(const unsigned char* data, long length, VqTestRequest& request);
bool VqTestEncodeReply(const VqTestReply& reply, CVqAgentTliPacket& out);
bool VqTestDecodeReply(const unsigned char* data, long length, VqTestReply& reply);

/* The 8 bytes of the size-query answer: the size as a 64-bit value in the
   agent's own (little-endian) byte order, which the agent copies unchanged;
   and the reverse, as the agent reads it. */
std::string VqTestSizeQueryValue(long size);
long VqTestReadSizeQueryValue(const std::string& value);

#endif
