// The configuration fetch and the policy-server configuration against the
// test policy server: request bytes, the split of values joined by 0x03,
// reply codes; and the agent configuration objects of the server's model.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VqAgentApiConfig.h"
#include "VqConfigFetch.h"
#include "VqRequestTesting.h"
#include "VqTraceCapture.h"

namespace {

/* A fetched list, released at the end. */
struct Fetched {
    // Neither start value is a possible result, so a call that leaves its outputs untouched does
    // not pass for one that set an empty list.
    long count = -7;
    Vq_AgentApi_Attribute_s* list = reinterpret_cast<Vq_AgentApi_Attribute_s*>(0x1);
    ~Fetched()
    {
        // Address 1 is a marker and not memory; it must not reach the release function when no
        // call has replaced it.
        if (list != reinterpret_cast<Vq_AgentApi_Attribute_s*>(0x1))
            Vq_AgentApi_FreeAttributes(count, list);
    }
    std::vector<std::string> Values() const
    {
        // The stored length of each value is checked against its text on the way. An untouched
        // count of -7 skips the loop and gives an empty vector.
        std::vector<std::string> out;
        for (long i = 0; i < count; ++i) {
            EXPECT_EQ(list[i].valueLength, static_cast<int64_t>(strlen(list[i].value)));
            out.emplace_back(list[i].value);
        }
        return out;
    }
    bool Empty() const { return count == 0 && list == nullptr; }
};

// Adds nothing to VqRequestTest; it gives these tests their own suite name.
class ConfigFetch : public VqRequestTest {};

} // namespace

TEST_F(ConfigFetch, KindAndNameOnTheWireWithoutProfiling)
{
    // Attribute 143 carries the kind as text and 144 the name. A kind other than host or agent,
    // such as 2 or -1, sends no 143, and a null name sends no 144, so the last row is a request
    // without attributes.
    struct Case {
        long kind;
        const char* name;
        std::vector<VqPinnedAttr> expected;
    } cases[] = {
        {VQ_CONFIG_KIND_HOST, "hco-1", {{143, "host"}, {144, "hco-1"}}},
        {VQ_CONFIG_KIND_AGENT, "agent-config", {{143, "agent"}, {144, "agent-config"}}},
        {2, "only-the-name", {{144, "only-the-name"}}},
        {VQ_CONFIG_KIND_AGENT, nullptr, {{143, "agent"}}},
        {-1, nullptr, {}},
    };
    // Profiling is switched on for the handle so that the exact byte comparison below would show
    // any attribute it added to this request.
    ASSERT_EQ(Vq_AgentApi_SetProfiling(Handle(), true), 1);
    Reply(VQ_REQ_GET_CONFIG, VQ_REPLY_ACCEPT);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Fetched out;
        // The accepted reply has no attributes. That is a success, 1, with a zero count and a null
        // list.
        ASSERT_EQ(FetchConfigurationData(Handle(), c.name, c.kind, &out.count, &out.list), 1);
        EXPECT_TRUE(out.Empty());
        EXPECT_EQ(LastRequestBytes(), VqPinnedRequest(VQ_REQ_GET_CONFIG, c.expected));
    }
    Fetched out;
    // The public call must produce the same bytes as a fetch of the agent kind.
    ASSERT_EQ(Vq_AgentApi_GetAgentConfig(Handle(), "web", &out.count, &out.list), 1);
    EXPECT_EQ(LastRequestBytes(), VqPinnedRequest(VQ_REQ_GET_CONFIG, {{143, "agent"}, {144, "web"}}));
}

TEST_F(ConfigFetch, ValuesJoinedBy0x03ComeBackOnePerValue)
{
    // The name up to the first = is repeated before each further piece: "n=a=b", 0x03, "c" gives
    // "n=a=b" and "n=c". The split applies to attribute 144 and needs a 0x03 behind the =;
    // otherwise the value stays whole. Some literals are written in two parts because a following
    // b or c would be read as a further hex digit of \x03.
    struct Case {
        const char* what;
        VqTestReplyAttr reply;
        std::vector<std::string> expected;
    } cases[] = {
        {"three values", VqReplyText(144, "domains=.a\x03.b\x03.c"), {"domains=.a", "domains=.b", "domains=.c"}},
        {"one value", VqReplyText(144, "name=value"), {"name=value"}},
        {"an empty piece at the end", VqReplyText(144, "n=v\x03"), {"n=v", "n="}},
        {"cut at the first =", VqReplyText(144, "n=a=b\x03" "c"), {"n=a=b", "n=c"}},
        {"no = at all: unchanged", VqReplyText(144, "a\x03" "b"), {"a\x03" "b"}},
        {"0x03 only in the name: unchanged", VqReplyText(144, "a\x03" "b=c"), {"a\x03" "b=c"}},
        {"another attribute: unchanged", VqReplyText(300, "x=1\x03" "2"), {"x=1\x03" "2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The copy gets numbers and a text of its own, so that the loop below can see that they
        // reach every piece of a split value.
        VqTestReplyAttr reply = c.reply;
        reply.number2 = -4;
        reply.number3 = 9;
        reply.text = "entry-text";
        // A rejected reply still delivers its attributes and gives 2 rather than 1. The entry in
        // front shows that a split keeps the order and leaves its neighbour alone.
        Reply(VQ_REQ_GET_CONFIG, VQ_REPLY_REJECT, {VqReplyText(144, "before=1"), reply});
        Fetched out;
        ASSERT_EQ(FetchConfigurationData(Handle(), "o", VQ_CONFIG_KIND_AGENT, &out.count, &out.list),
                  2);
        std::vector<std::string> expected = {"before=1"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(out.Values(), expected);
        // Starts at 1 because "before=1" was sent without these numbers and text.
        for (long i = 1; i < out.count; ++i) {
            EXPECT_EQ(out.list[i].id, c.reply.id);
            EXPECT_EQ(out.list[i].number2, -4);
            EXPECT_EQ(out.list[i].number3, 9);
            EXPECT_STREQ(out.list[i].text, "entry-text");
        }
    }
}

TEST_F(ConfigFetch, FailuresAreTracedAndLeaveNoList)
{
    VqTraceCapture capture;
    capture.TraceComponent(0x03010000);
    struct Case {
        const char* what;
        int replyCode;
        VqTestReplyFault fault;
        int result;
        const char* trace;
    } cases[] = {
        {"reply code 5", VQ_REPLY_CODE_5, VqTestReplyFault::None, -1,
         "Packet Response header indicates connection problems."},
        {"an attribute cut short", VQ_REPLY_ACCEPT, VqTestReplyFault::CutAttribute, -1, nullptr},
    };
    // Both replies hold usable values, yet nothing of them may come out: a failure gives no
    // partial list.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reply(VQ_REQ_GET_CONFIG, c.replyCode, {VqReplyText(144, "a=1\x03" "2"), VqReplyText(144, "b=2")},
              c.fault);
        Fetched out;
        EXPECT_EQ(FetchConfigurationData(Handle(), "o", 0, &out.count, &out.list), c.result);
        EXPECT_TRUE(out.Empty());
    }
    Fetched none;
    // A null handle gives -3 and still sets the outputs to empty, which is why none can be passed
    // again below.
    EXPECT_EQ(FetchConfigurationData(nullptr, "o", 0, &none.count, &none.list), -3);
    EXPECT_TRUE(none.Empty());
    // A reply that does not come is a timeout, -2. Dropping is switched off again before the
    // server stops, so the last call fails for the missing server alone, with -1.
    Server().SetDropReplies(true);
    EXPECT_EQ(FetchConfigurationData(Handle(), "o", 0, &none.count, &none.list), -2);
    Server().SetDropReplies(false);
    Server().Stop();
    EXPECT_EQ(FetchConfigurationData(Handle(), "o", 0, &none.count, &none.list), -1);
    const std::vector<std::string> traced = capture.RecordMessages();
    // The messages stand in the order of the calls: reply code 5, null handle, timeout, stopped
    // server. The cut attribute has no message of its own, and comparing the whole list proves
    // that it added none.
    const std::vector<std::string> expected = {
        "Packet Response header indicates connection problems.", "NULL Agent Handle",
        "Timed out processing request.", "Failed processing request."};
    EXPECT_EQ(traced, expected);
    for (const auto& record : capture.Records())
        EXPECT_EQ(record.name, "FetchConfigurationData");
}

TEST_F(ConfigFetch, AgentConfigArguments)
{
    // A missing handle or name gives -3, while a null count gives -1. The handle case also clears
    // the outputs it was given.
    Fetched out;
    EXPECT_EQ(Vq_AgentApi_GetAgentConfig(nullptr, "web", &out.count, &out.list), -3);
    EXPECT_TRUE(out.Empty());
    EXPECT_EQ(Vq_AgentApi_GetAgentConfig(Handle(), "", &out.count, &out.list), -3);
    EXPECT_EQ(Vq_AgentApi_GetAgentConfig(Handle(), nullptr, &out.count, &out.list), -3);
    EXPECT_EQ(Vq_AgentApi_GetAgentConfig(Handle(), "web", nullptr, &out.list), -1);
    // The refusals come before any traffic: the server has seen no request.
    EXPECT_TRUE(Requests().empty());
}

TEST_F(ConfigFetch, AgentConfigObjectOfTheModel)
{
    Server().Policy().KeepRequests(false);
    // The two CookieDomain items are stored with another between them but come back side by side,
    // ahead of DefaultAgentName, so the result does not follow the order of storage.
    VqTestStoreItems settings(3);
    settings[0].name = "CookieDomain";
    settings[0].value = ".a.example";
    settings[1].name = "DefaultAgentName";
    settings[1].value = "web";
    settings[2].name = "CookieDomain";
    settings[2].value = ".b.example";
    Server().Policy().Model().Store().SetAgentConfig("web-config", settings);
    Fetched out;
    ASSERT_EQ(Vq_AgentApi_GetAgentConfig(Handle(), "web-config", &out.count, &out.list), 1);
    EXPECT_EQ(out.Values(), (std::vector<std::string>{"CookieDomain=.a.example",
                                                      "CookieDomain=.b.example",
                                                      "DefaultAgentName=web"}));
    Fetched unknown;
    // An unknown object is answered with 2, the result of a rejected request, and not with an
    // error below zero.
    EXPECT_EQ(Vq_AgentApi_GetAgentConfig(Handle(), "no-such", &unknown.count, &unknown.list), 2);
    EXPECT_TRUE(unknown.Empty());
}

// --- the policy-server configuration ---------------------------------------------------

TEST_F(ConfigFetch, PolicyServerConfigSendsAddressAndSelectorListsOnlyAnswers)
{
    // Attribute 251 is the selector in the request; here it also stands in the reply, between two
    // answers, to show that just the 250 entries are listed.
    Reply(VQ_REQ_POLICY_SERVER_CONFIG, VQ_REPLY_ACCEPT,
          {VqReplyText(250, "first"), VqReplyText(251, "not-listed"), VqReplyText(250, "second")});
    char address[] = "10.0.0.9";
    Fetched out;
    ASSERT_EQ(Vq_AgentApi_GetPolicyServerConfig(Handle(), address, 0x01020304, &out.count, &out.list),
              1);
    // The selector travels as four bytes, highest first: 0x01020304 becomes 01 02 03 04. The
    // address goes into 208.
    EXPECT_EQ(LastRequestBytes(),
              VqPinnedRequest(VQ_REQ_POLICY_SERVER_CONFIG, {{208, "10.0.0.9"}, {251, "\x01\x02\x03\x04"}}));
    EXPECT_EQ(out.Values(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(out.list[1].id, 250);

    Reply(VQ_REQ_POLICY_SERVER_CONFIG, VQ_REPLY_REJECT, {VqReplyText(251, "x")});
    Fetched none;
    // A null address leaves 208 out altogether, and -1 is sent as four 0xff bytes.
    EXPECT_EQ(Vq_AgentApi_GetPolicyServerConfig(Handle(), nullptr, -1, &none.count, &none.list), 2);
    EXPECT_EQ(LastRequestBytes(),
              VqPinnedRequest(VQ_REQ_POLICY_SERVER_CONFIG, {{251, "\xff\xff\xff\xff"}}));
    EXPECT_TRUE(none.Empty()) << "no answer attribute: no list";

    // Both codes count as failures, so the answer that came with them must not be listed.
    for (int code : {VQ_REPLY_CODE_4, VQ_REPLY_CODE_5}) {
        Reply(VQ_REQ_POLICY_SERVER_CONFIG, code, {VqReplyText(250, "x")});
        Fetched failed;
        EXPECT_EQ(Vq_AgentApi_GetPolicyServerConfig(Handle(), nullptr, 1, &failed.count, &failed.list),
                  -1);
        EXPECT_TRUE(failed.Empty());
    }
    // A damaged reply gives no list at all, not even the answers ahead of the damage.
    Reply(VQ_REQ_POLICY_SERVER_CONFIG, VQ_REPLY_ACCEPT, {VqReplyText(250, "a"), VqReplyText(250, "b")},
          VqTestReplyFault::CutAttribute);
    Fetched cut;
    EXPECT_EQ(Vq_AgentApi_GetPolicyServerConfig(Handle(), nullptr, 1, &cut.count, &cut.list), -1);
    EXPECT_TRUE(cut.Empty());
    // Reusing cut leaks nothing, as the check above found it empty.
    EXPECT_EQ(Vq_AgentApi_GetPolicyServerConfig(nullptr, nullptr, 1, &cut.count, &cut.list), -3);
}

TEST_F(ConfigFetch, PolicyServerConfigFrameAndTheModelsAnswers)
{
    // Answers are stored for selector 3 alone, so asking for 4 below gives 2.
    Server().Policy().Model().Store().SetPolicyServerAnswers(3, {"answer-1", "answer-2"});
    VqTraceCapture capture;
    capture.TraceComponent(0x03190000);
    char address[] = "1.2.3.4";
    Fetched out;
    ASSERT_EQ(Vq_AgentApi_GetPolicyServerConfig(Handle(), address, 3, &out.count, &out.list), 1);
    EXPECT_EQ(out.Values(), (std::vector<std::string>{"answer-1", "answer-2"}));
    const auto records = capture.Records();
    // Stops here on another count, since the lines below index the records. The call's name is on
    // the first record and the address is field 26 of the second.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].name, "Vq_AgentApi_GetPolicyServerConfig");
    EXPECT_EQ(records[1].fields, (std::map<int, std::string>{{26, "1.2.3.4"}}));
    Fetched unknown;
    EXPECT_EQ(Vq_AgentApi_GetPolicyServerConfig(Handle(), nullptr, 4, &unknown.count, &unknown.list),
              2);
}
