// Tunnel (request 8) and transact (a raw body) against the test policy
// server: the exact request bytes, the size limits, the replies, and the
// refusal of a request too large for the servers before it is sent.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "VqCluster.h"
#include "VqRequestTesting.h"

namespace {

// The payload is not copied: the request points into the caller's string, so it can be used only
// while that string lives and is not changed. The length travels beside the pointer, which lets a
// payload hold zero bytes.
Vq_AgentApi_TunnelRequest_s Tunnel(const std::string& payload)
{
    Vq_AgentApi_TunnelRequest_s t;
    // Clears whatever the assignments below do not set, so no stray stack bytes can reach the
    // call.
    memset(&t, 0, sizeof t);
    strcpy(t.requestTextA, "text-a");
    strcpy(t.requestTextB, "text-b");
    strcpy(t.requestTextC, "text-c");
    t.payloadLength = static_cast<int64_t>(payload.size());
    // The cast only fits the field's non-const pointer type; the tests treat the payload as input.
    t.payload = const_cast<char*>(payload.data());
    return t;
}

// Receives the count and list of one call. Both start at values that no finished call should
// leave, -1 and a non-null pointer, so a later check for 0 and null passes only if a call really
// wrote them. The destructor hands the list back only for a positive count, which keeps the dummy
// pointer away from the release.
struct AttributeList {
    long count = -1;
    Vq_AgentApi_Attribute_s* list = reinterpret_cast<Vq_AgentApi_Attribute_s*>(1);
    ~AttributeList()
    {
        if (count > 0)
            Vq_AgentApi_FreeAttributes(count, list);
    }
    // Returns the first attribute with this id, cut by its length and not at a zero byte. A count
    // of -1 or 0 skips the loop, so the dummy pointer is not read; a missing id gives "(none)",
    // which differs from an empty value.
    std::string Value(int id) const
    {
        for (long i = 0; i < count; ++i)
            if (list[i].id == id)
                return std::string(static_cast<const char*>(list[i].value),
                                   static_cast<size_t>(list[i].valueLength));
        return "(none)";
    }
};

class TunnelTransact : public VqRequestTest {
protected:
    // The server's own count; taken before and after a call, it shows whether the call reached the
    // server.
    long TunnelRequests() { return Server().Counters().Requests(VQ_REQ_TUNNEL); }
};

} // namespace

TEST_F(TunnelTransact, TunnelSendsItsAttributesInOrderAndListsTheReply)
{
    Server().Policy().Model().Services().SetTunnelReplyCode(VQ_REPLY_ACCEPT);
    Vq_AgentApi_ResourceContext_s context;
    memset(&context, 0, sizeof context);
    strcpy(context.agentName, "agent-t");
    strcpy(context.server, "srv");
    strcpy(context.resource, "/res");
    strcpy(context.action, "GET");
    // The explicit length keeps the embedded zero byte: 3 binary bytes and the 7 of "payload" make
    // 10. Built from the literal alone, the string would end after its first byte.
    const std::string payload("\x01\x00\x02payload", 10);
    Vq_AgentApi_TunnelRequest_s t = Tunnel(payload);
    AttributeList reply;
    char address[] = "10.9.8.7";
    char extra[] = "extra";
    EXPECT_EQ(Vq_AgentApi_TunnelEx(Handle(), 0, address, extra, &context, &t, &reply.count,
                                   &reply.list, nullptr),
              1);
    // The four context attributes belong between the extra text and the tunnel texts, and the
    // payload comes after the texts. Comparing whole requests makes an added, missing or reordered
    // attribute fail.
    EXPECT_EQ(LastRequestBytes(), VqPinnedRequest(VQ_REQ_TUNNEL, {{VQ_ATTR_CLIENT_ADDRESS, "10.9.8.7"},
                                                                  {VQ_ATTR_EXTRA_TEXT, "extra"},
                                                                  {VQ_ATTR_AGENT_NAME, "agent-t"},
                                                                  {VQ_ATTR_SERVER, "srv"},
                                                                  {VQ_ATTR_RESOURCE, "/res"},
                                                                  {VQ_ATTR_ACTION, "GET"},
                                                                  {VQ_ATTR_TUNNEL_TEXT_A, "text-a"},
                                                                  {VQ_ATTR_TUNNEL_TEXT_B, "text-b"},
                                                                  {VQ_ATTR_TUNNEL_TEXT_C, "text-c"},
                                                                  {VQ_ATTR_TUNNEL_PAYLOAD, payload},
                                                                  {VQ_ATTR_PROFILING, "FALSE"}}));
    // The model echoes the texts and the payload; every reply attribute is listed.
    EXPECT_EQ(reply.count, 6);
    // Equal only if the reply kept all 10 bytes, the zero byte included.
    EXPECT_EQ(reply.Value(VQ_ATTR_TUNNEL_PAYLOAD), payload);
    EXPECT_EQ(reply.Value(VQ_ATTR_TUNNEL_TEXT_C), "text-c");
}

TEST_F(TunnelTransact, NullContextAndEmptyTextsAndTheRejectingReply)
{
    Server().Policy().Model().Services().SetTunnelReplyCode(VQ_REPLY_REJECT);
    Vq_AgentApi_TunnelRequest_s t = Tunnel("");
    AttributeList reply;
    char empty1[] = "";
    char empty2[] = "";
    EXPECT_EQ(Vq_AgentApi_Tunnel(Handle(), 0, empty1, empty2, nullptr, &t, &reply.count,
                                 &reply.list),
              2);
    // A null context leaves its four attributes out altogether, while an empty address, extra text
    // or payload is still sent as an attribute of length 0.
    EXPECT_EQ(LastRequestBytes(), VqPinnedRequest(VQ_REQ_TUNNEL, {{VQ_ATTR_CLIENT_ADDRESS, ""},
                                                                  {VQ_ATTR_EXTRA_TEXT, ""},
                                                                  {VQ_ATTR_TUNNEL_TEXT_A, "text-a"},
                                                                  {VQ_ATTR_TUNNEL_TEXT_B, "text-b"},
                                                                  {VQ_ATTR_TUNNEL_TEXT_C, "text-c"},
                                                                  {VQ_ATTR_TUNNEL_PAYLOAD, ""},
                                                                  {VQ_ATTR_PROFILING, "FALSE"}}));
}

TEST_F(TunnelTransact, TunnelPayloadAtTheAllowedSizeGoesOneMoreDoesNot)
{
    Reply(VQ_REQ_TUNNEL, VQ_REPLY_ACCEPT);
    // The limit is asked for with the same null context that the calls below pass, so it applies
    // to them as it stands.
    const long allowed = Vq_AgentApi_GetAllowedTunnelBufSize(Handle(), nullptr);
    // Must stop the test here: a negative limit cast to size_t would ask for an enormous string.
    ASSERT_GT(allowed, 0);
    const std::string fits(static_cast<size_t>(allowed), 'p');
    Vq_AgentApi_TunnelRequest_s t = Tunnel(fits);
    AttributeList reply;
    EXPECT_EQ(Vq_AgentApi_Tunnel(Handle(), 0, nullptr, nullptr, nullptr, &t, &reply.count,
                                 &reply.list),
              1);
    // Taken after the call that fits, so the equality further down covers just the two refused
    // calls.
    const long sent = TunnelRequests();
    const std::string over(static_cast<size_t>(allowed + 1), 'p');
    t = Tunnel(over);
    EXPECT_EQ(Vq_AgentApi_Tunnel(Handle(), 0, nullptr, nullptr, nullptr, &t, &reply.count,
                                 &reply.list),
              -1);
    t.payloadLength = -1;
    EXPECT_EQ(Vq_AgentApi_Tunnel(Handle(), 0, nullptr, nullptr, nullptr, &t, &reply.count,
                                 &reply.list),
              -1);
    EXPECT_EQ(TunnelRequests(), sent) << "no server was contacted";
    EXPECT_EQ(reply.count, 0);
    EXPECT_EQ(reply.list, nullptr);
    // The length is still -1 here, yet the result is -3: the missing handle is reported ahead of
    // the bad length.
    EXPECT_EQ(Vq_AgentApi_Tunnel(nullptr, 0, nullptr, nullptr, nullptr, &t, &reply.count,
                                 &reply.list),
              -3);
}

TEST_F(TunnelTransact, TransactSendsTheBodyAndCopiesTheReply)
{
    // One buffer carries the body out and takes the reply, and the call is not told its capacity.
    // It therefore has the full 32784 bytes, the largest body accepted.
    std::vector<char> buffer(32784, 0);
    const std::string body = "opaque \x88 bytes";
    memcpy(buffer.data(), body.data(), body.size());
    // In and out: 14 on entry, the length of the reply afterwards.
    int length = static_cast<int>(body.size());
    EXPECT_EQ(Vq_AgentApi_Transact(Handle(), nullptr, &length, buffer.data()), 1);
    EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(length)), body) << "echoed";
    EXPECT_EQ(Server().Counters().Requests(VQ_REQ_TRANSACT), 1);

    Server().Policy().Model().Services().SetTransactReplyCode(7);
    Server().Policy().Model().Services().SetTransactReplyBytes("");
    // Sends the first 5 bytes still in the buffer. Reply code 7 comes back as result 2, and the
    // length drops from 5 to 0.
    length = 5;
    EXPECT_EQ(Vq_AgentApi_Transact(Handle(), nullptr, &length, buffer.data()), 2);
    EXPECT_EQ(length, 0) << "a 0-byte reply";
}

TEST_F(TunnelTransact, TransactSizesAtAndPastTheLimit)
{
    std::vector<char> buffer(32784, 'x');
    int length = 32784;
    EXPECT_EQ(Vq_AgentApi_Transact(Handle(), nullptr, &length, buffer.data()), 1);
    EXPECT_EQ(length, 32784);
    // One more than the buffer holds, so the refusal has to come before the body is read;
    // otherwise the call would read past the end.
    length = 32785;
    EXPECT_EQ(Vq_AgentApi_Transact(Handle(), nullptr, &length, buffer.data()), -1);
    length = -1;
    EXPECT_EQ(Vq_AgentApi_Transact(Handle(), nullptr, &length, buffer.data()), -1);
    EXPECT_EQ(Vq_AgentApi_Transact(nullptr, nullptr, &length, buffer.data()), -3);

    // A reply too long for the caller's buffer leaves it as it was.
    Server().Policy().Model().Services().SetTransactReplyBytes(std::string(32785, 'r'));
    // A filler that differs from the reply's 'r' and the earlier 'x', so even a partial copy would
    // show.
    buffer.assign(32784, 'k');
    length = 3;
    EXPECT_EQ(Vq_AgentApi_Transact(Handle(), nullptr, &length, buffer.data()), -1);
    // The length reports the size of the reply although the call failed, so a caller must look at
    // the result before taking it as the number of bytes in the buffer.
    EXPECT_EQ(length, 32785);
    EXPECT_EQ(std::string(buffer.data(), 32784), std::string(32784, 'k'));
}

// A server of the smallest message size cannot take a full transact: the
// request is refused here, and the server and its cluster stay in rotation.
class SmallServer : public VqRequestTest {
protected:
    // Lowers just the message size; the rest of the configuration stays as it is handed in.
    void ConfigureServer(int, VqTestServerConfig& config) override
    {
        config.maxMessageSize = CVqTestPolicy::kMinMaxMessageSize;
    }
};

TEST_F(SmallServer, RefusesATooLargeRequestLocallyAndStaysActive)
{
    std::vector<char> buffer(32784, 'x');
    int length = 32784;
    // 32784 is within the call's own limit, as the test above shows, so this -1 comes from the
    // server's small message size.
    EXPECT_EQ(Vq_AgentApi_Transact(Handle(), nullptr, &length, buffer.data()), -1);
    EXPECT_EQ(Server().Counters().Requests(VQ_REQ_TRANSACT), 0);
    // A local refusal must not count as a failure of the server: with its cluster out of rotation,
    // the smaller request below would have nowhere to go.
    EXPECT_EQ(Handle()->manager->clusters[0].GetState(), CVqCluster::ACTIVE);
    length = 1000;
    EXPECT_EQ(Vq_AgentApi_Transact(Handle(), nullptr, &length, buffer.data()), 1)
        << "a smaller one still goes";
    EXPECT_EQ(Vq_AgentApi_GetAgentPSConnectionStatus(Handle()), 1);
}
