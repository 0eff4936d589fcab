#ifndef VQ_TEST_MESSAGES_H
#define VQ_TEST_MESSAGES_H

#include <cstdint>
#include <string>
#include <vector>

#include "VqAgentTliPacket.h"

/* Request and reply packets of the policy-server protocol, decoded into
   plain values, as the test policy server and its test agent see them. */

/* Reply codes every request understands. */
enum { VQ_TEST_REPLY_ACCEPT = 2, VQ_TEST_REPLY_REJECT = 3 };

/* The maximum-message-size query and the header version it carries. */
enum { VQ_TEST_SIZE_QUERY_CODE = 140, VQ_TEST_SIZE_QUERY_VERSION = 1024 };

/* The packet version every request path uses for its packets. */
enum { VQ_TEST_PACKET_VERSION = 1280 };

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

struct VqTestReply {
    int code = VQ_TEST_REPLY_ACCEPT;
    uint32_t headerVersion = 0;
    std::vector<VqTestReplyAttr> attrs;

    const VqTestReplyAttr* Find(int id) const;
};

/* Encoders fill a new packet (attributes, then the header last); decoders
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
