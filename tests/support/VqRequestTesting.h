#ifndef VQ_TEST_REQUEST_TESTING_H
#define VQ_TEST_REQUEST_TESTING_H

#include <string.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "VqAgentAPI.h"
#include "VqAgentHandleTesting.h"
#include "VqProtocol.h"

/* Tests of request operations: a test policy server that keeps every
   request it decodes, an agent handle on it, the test's own encoder of
   request bytes (so a fault made alike on both sides of the packet class
   still shows) and canned replies. Link with LIBS vq_test_policy_server
   and set ZXPKIHOME.

     TEST_F(VqRequestTest, ...)
     {
         Reply(VQ_REQ_IS_PROTECTED, VQ_REPLY_ACCEPT, {VqReplyText(VQ_ATTR_REALM_ID, "r")});
         ... call the operation on Handle() ...
         EXPECT_EQ(LastRequestBytes(), VqPinnedRequest(VQ_REQ_IS_PROTECTED,
                                                       {{VQ_ATTR_AGENT_NAME, "a"}, ...}));
     } */

/* One request attribute as the test expects it on the wire. */
struct VqPinnedAttr {
    int id;
    std::string value;
};

inline std::string VqBigEndian32(uint32_t value)
{
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    return std::string(bytes, 4);
}

/* The exact bytes of a request: the 20-byte header (code, 3 zero bytes,
   version, length, count, 4 zero bytes), then per attribute id, length
   and value, all numbers big-endian. */
inline std::string VqPinnedRequest(int code, const std::vector<VqPinnedAttr>& attrs,
                                   uint32_t headerVersion = VQ_AGENTAPI_VERSION_CLUSTERS)
{
    std::string body;
    for (const VqPinnedAttr& attr : attrs)
        body += VqBigEndian32(static_cast<uint32_t>(attr.id)) +
                VqBigEndian32(static_cast<uint32_t>(attr.value.size())) + attr.value;
    std::string header(4, '\0');
    header[0] = static_cast<char>(code);
    header += VqBigEndian32(headerVersion) +
              VqBigEndian32(static_cast<uint32_t>(20 + body.size())) +
              VqBigEndian32(static_cast<uint32_t>(attrs.size())) + std::string(4, '\0');
    return header + body;
}

/* A reply attribute of a canned reply. */
inline VqTestReplyAttr VqReplyText(int id, const std::string& value, int number2 = 0,
                                   int number3 = 0, const std::string& text = "")
{
    VqTestReplyAttr attr;
    attr.id = id;
    attr.value = value;
    attr.number2 = number2;
    attr.number3 = number3;
    attr.text = text;
    return attr;
}

inline VqTestReplyAttr VqReplyNumber(int id, int32_t value)
{
    return VqReplyText(id, VqBigEndian32(static_cast<uint32_t>(value)));
}

class VqRequestTest : public VqAgentHandleTest {
protected:
    void SetUp() override
    {
        VqAgentHandleTest::SetUp();
        if (!HasFatalFailure())
            Server().Policy().KeepRequests(true);
    }

    /* Answers every request of code with replyCode and attrs. */
    void Reply(int code, int replyCode, const std::vector<VqTestReplyAttr>& attrs = {},
               VqTestReplyFault fault = VqTestReplyFault::None)
    {
        Server().Policy().SetHandler(code, [=](const VqTestRequest&) {
            VqTestReply reply;
            reply.code = replyCode;
            reply.attrs = attrs;
            reply.fault = fault;
            return reply;
        });
    }

    /* The requests decoded since set-up, size queries left out. */
    std::vector<VqTestRequest> Requests()
    {
        std::vector<VqTestRequest> out;
        for (const VqTestRequest& request : Server().Policy().KeptRequests())
            if (request.code != VQ_REQ_MAX_MESSAGE_SIZE)
                out.push_back(request);
        return out;
    }

    /* The last request's bytes; empty when none came. */
    std::string LastRequestBytes()
    {
        const std::vector<VqTestRequest> requests = Requests();
        return requests.empty() ? std::string() : requests.back().raw;
    }
};

#endif
