// Session variables and single-use cookies against the test policy server:
// the exact request bytes of the six operations, the reply codes and the
// returned list, the frame's names, and the server's store seen through
// two handles.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "StoreTesting.h"
#include "VqTraceCapture.h"

namespace {

// The Ex form takes two more arguments than the plain one: a text that goes out as
// VQ_ATTR_EXTRA_TEXT, and a last pointer for which these tests pass null.
typedef int (*StoreEx)(const void*, const Vq_AgentApi_ResourceContext_s*, const char*, long,
                       Vq_AgentApi_Attribute_s*, long*, Vq_AgentApi_Attribute_s**, const char*,
                       void*);
typedef int (*StorePlain)(const void*, const Vq_AgentApi_ResourceContext_s*, const char*, long,
                          Vq_AgentApi_Attribute_s*, long*, Vq_AgentApi_Attribute_s**);

// One store operation in both call forms, with what the tests expect of its request and its trace.
// The six operations share their signatures, so one loop over kFamilies can run the same checks on
// each.
struct Family {
    const char* name;
    StoreEx ex;
    StorePlain plain;
    int code;
    // False for getting and deleting variables, whose requests carry names and numbers but no
    // values. The cookie operations send values even when they get or delete.
    bool sendsValues;
    unsigned component;
    // The name expected in trace records. It lacks the Ex suffix even when the Ex form is called,
    // and for deleting variables it spells out Delete where the function has Del.
    const char* recordName;
};

// The test of unreadable replies takes row 0 by index, so a new first row would change which
// operation it exercises.
const Family kFamilies[] = {
    {"get variables", Vq_AgentApi_GetSessionVariablesEx, Vq_AgentApi_GetSessionVariables,
     VQ_REQ_GET_SESSION_VARIABLES, false, 0x030c0000, "Vq_AgentApi_GetSessionVariables"},
    {"set variables", Vq_AgentApi_SetSessionVariablesEx, Vq_AgentApi_SetSessionVariables,
     VQ_REQ_SET_SESSION_VARIABLES, true, 0x030d0000, "Vq_AgentApi_SetSessionVariables"},
    {"delete variables", Vq_AgentApi_DelSessionVariablesEx, Vq_AgentApi_DelSessionVariables,
     VQ_REQ_DEL_SESSION_VARIABLES, false, 0x030e0000, "Vq_AgentApi_DeleteSessionVariables"},
    {"get cookie", Vq_AgentApi_GetSingleUseCookieEx, Vq_AgentApi_GetSingleUseCookie,
     VQ_REQ_GET_TOKEN, true, 0x03120000, "Vq_AgentApi_GetSingleUseCookie"},
    {"set cookie", Vq_AgentApi_SetSingleUseCookieEx, Vq_AgentApi_SetSingleUseCookie,
     VQ_REQ_SET_TOKEN, true, 0x03130000, "Vq_AgentApi_SetSingleUseCookie"},
    {"delete cookie", Vq_AgentApi_DelSingleUseCookieEx, Vq_AgentApi_DelSingleUseCookie,
     VQ_REQ_DEL_TOKEN, true, 0x03140000, "Vq_AgentApi_DelSingleUseCookie"},
};

/* Three items: a number past 32 bits, a null value and a value with a NUL
   inside (valueLength claims all of it). */
std::vector<StoreItem> EdgeItems()
{
    // The first number is 4294967301, whose low 32 bits are 5. The explicit length 5 keeps the
    // bytes after the NUL in the third value; built from the bare literal, the string would end at
    // "ab".
    return {{"color", false, "blue", (int64_t(1) << 32) + 5},
            {"nothing", true, "", -1},
            {"cut", false, std::string("ab\0cd", 5), 0x7f}};
}

// The attributes that EdgeItems must turn into, item by item: name, value if the operation sends
// values, number. The null value becomes an empty attribute instead of being left out, and
// "ab\0cd" is cut to "ab" at its NUL although valueLength says 5.
std::vector<VqPinnedAttr> EdgeItemsOnTheWire(bool withValues)
{
    std::vector<VqPinnedAttr> out;
    const std::vector<std::pair<std::string, std::string>> items = {
        {"color", "blue"}, {"nothing", ""}, {"cut", "ab"}};
    // Numbers travel as four bytes, high byte first, so 4294967301 arrives as 5 and -1 as four ff
    // bytes. The strings that begin with NUL bytes need their length given, or they would be
    // empty.
    const std::vector<std::string> numbers = {std::string("\0\0\0\x05", 4), "\xff\xff\xff\xff",
                                              std::string("\0\0\0\x7f", 4)};
    for (size_t i = 0; i < items.size(); ++i) {
        out.push_back({VQ_ATTR_STORE_NAME, items[i].first});
        if (withValues)
            out.push_back({VQ_ATTR_STORE_VALUE, items[i].second});
        out.push_back({VQ_ATTR_STORE_NUMBER, numbers[i]});
    }
    return out;
}

class SessionStore : public VqRequestTest {
protected:
    // Sets the same answer for each of the six request codes, so a test can loop over kFamilies
    // without preparing replies again.
    void ReplyToAll(int replyCode, const std::vector<VqTestReplyAttr>& attrs = {},
                    VqTestReplyFault fault = VqTestReplyFault::None)
    {
        for (const Family& f : kFamilies)
            Reply(f.code, replyCode, attrs, fault);
    }
};

} // namespace

// --- what is sent ---------------------------------------------------------------

TEST_F(SessionStore, EachFormSendsItsAttributesInOrder)
{
    ReplyToAll(VQ_REPLY_ACCEPT);
    // Gives the fallback a name of its own, so the bytes show whether the agent came from the
    // context or from the default.
    ASSERT_EQ(Vq_AgentApi_SetDefaultAgentId("default-agent", Handle()), 0);
    const Vq_AgentApi_ResourceContext_s context = AgentContext("context-agent");
    const Vq_AgentApi_ResourceContext_s unnamed = AgentContext("");
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        StoreItems items(EdgeItems());
        ReturnedList out;

        /* Ex form, extra text, a named context, three items. */
        ASSERT_EQ(f.ex(Handle(), &context, "session-1", items.Count(), items.Get(), &out.count,
                       &out.list, "extra", nullptr),
                  1);
        // The expected order is extra text, agent, session, items and then the profiling flag.
        // Whole requests are compared, so a stray, missing or moved attribute fails the test.
        std::vector<VqPinnedAttr> expected = {{VQ_ATTR_EXTRA_TEXT, "extra"},
                                              {VQ_ATTR_AGENT_NAME, "context-agent"},
                                              {VQ_ATTR_SESSION_ID, "session-1"}};
        for (const VqPinnedAttr& a : EdgeItemsOnTheWire(f.sendsValues))
            expected.push_back(a);
        expected.push_back({VQ_ATTR_PROFILING, "FALSE"});
        EXPECT_EQ(LastRequestBytes(), VqPinnedRequest(f.code, expected));

        /* Empty extra text, no context, no items: the default agent. */
        ASSERT_EQ(f.ex(Handle(), nullptr, "s", 0, nullptr, &out.count, &out.list, "", nullptr), 1);
        // An empty extra text is still sent, as an empty attribute. Only the plain form, below,
        // leaves the attribute out.
        EXPECT_EQ(LastRequestBytes(), VqPinnedRequest(f.code, {{VQ_ATTR_EXTRA_TEXT, ""},
                                                               {VQ_ATTR_AGENT_NAME, "default-agent"},
                                                               {VQ_ATTR_SESSION_ID, "s"},
                                                               {VQ_ATTR_PROFILING, "FALSE"}}));

        /* Plain form: no 221; a context with an empty name and a negative
           count count as none. */
        ASSERT_EQ(Vq_AgentApi_SetProfiling(Handle(), true), 1);
        // The item pointer is valid here, so it is the count of -3 alone that keeps the items out
        // of the request.
        ASSERT_EQ(f.plain(Handle(), &unnamed, "", -3, items.Get(), &out.count, &out.list), 1);
        EXPECT_EQ(LastRequestBytes(), VqPinnedRequest(f.code, {{VQ_ATTR_AGENT_NAME, "default-agent"},
                                                               {VQ_ATTR_SESSION_ID, ""},
                                                               {VQ_ATTR_PROFILING, "TRUE"}}));
        // Profiling belongs to the handle and outlasts the call; left on, it would break the FALSE
        // expected for the next operation.
        ASSERT_EQ(Vq_AgentApi_SetProfiling(Handle(), false), 1);
    }
}

TEST_F(SessionStore, FrameCarriesEachFormsComponentNameAndInputs)
{
    // A reject makes the calls return 2, a result that can be told from plain success when it is
    // looked up in the trace below.
    ReplyToAll(VQ_REPLY_REJECT);
    const Vq_AgentApi_ResourceContext_s context = AgentContext("agent-x");
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        VqTraceCapture capture;
        // Capture is set up anew for each operation with that operation's component, so the record
        // count below covers one call.
        capture.TraceComponent(f.component);
        ReturnedList out;
        ASSERT_EQ(f.ex(Handle(), &context, "s", 0, nullptr, &out.count, &out.list, "ex", nullptr),
                  2);
        const auto records = capture.Records();
        ASSERT_EQ(records.size(), 3u);
        for (const auto& record : records) {
            EXPECT_EQ(record.name, f.recordName);
            EXPECT_EQ(record.component, f.component);
        }
        // The second record must hold exactly these fields. The context's server, resource and
        // action are traced although the request omits them, while the session id "s" is not among
        // the fields.
        const std::map<int, std::string> inputs = {
            {18, "ex"}, {16, "agent-x"}, {26, "not-sent"}, {38, "/not-sent"}, {39, "NOT-SENT"}};
        EXPECT_EQ(records[1].fields, inputs);
        // Field 8 of the last record carries the result as text, equal to the 2 that the call
        // returned.
        EXPECT_EQ(records[2].fields.at(8), "2");
    }
}

// --- what comes back --------------------------------------------------------------

TEST_F(SessionStore, ReplyCodesAndTheReturnedList)
{
    // The first attribute sets each field to a distinct value, so swapped fields would show up;
    // the second gives only an id and a value.
    const std::vector<VqTestReplyAttr> two = {VqReplyText(141, "first", -2, 7, "name-1"),
                                              VqReplyText(300, "second")};
    // Accept, reject and reply 5 give 1, 2 and 4 and pass the attributes on. Replies 4 and 6 give
    // -1 and no list, even though the same two attributes were in the reply. An accept without
    // attributes succeeds with count 0 and a null list.
    struct Case {
        int replyCode;
        std::vector<VqTestReplyAttr> attrs;
        int result;
        size_t listed;
    } cases[] = {
        {VQ_REPLY_ACCEPT, two, 1, 2},  {VQ_REPLY_REJECT, two, 2, 2},
        {VQ_REPLY_CODE_5, two, 4, 2},  {VQ_REPLY_CODE_4, two, -1, 0},
        {VQ_REPLY_CODE_6, two, -1, 0}, {VQ_REPLY_ACCEPT, {}, 1, 0},
    };
    for (const Family& f : kFamilies) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << f.name << ", reply " << c.replyCode);
            Reply(f.code, c.replyCode, c.attrs);
            ReturnedList out;
            EXPECT_EQ(f.plain(Handle(), nullptr, "s", 0, nullptr, &out.count, &out.list),
                      c.result);
            if (c.listed == 0) {
                EXPECT_TRUE(out.Empty());
                continue;
            }
            // Stops the test before list[0] and list[1] are read if the list is not as long as
            // expected.
            ASSERT_EQ(out.count, 2);
            const Vq_AgentApi_Attribute_s& first = out.list[0];
            EXPECT_EQ(first.id, 141);
            EXPECT_EQ(first.number2, -2);
            EXPECT_EQ(first.number3, 7);
            EXPECT_STREQ(first.text, "name-1");
            EXPECT_EQ(first.valueLength, 5);
            EXPECT_STREQ(first.value, "first");
            EXPECT_EQ(out.list[1].id, 300);
            EXPECT_EQ(out.Values(), (std::vector<std::string>{"first", "second"}));
        }
    }
}

TEST_F(SessionStore, UnreadableRepliesTimeOutsAndFailuresLeaveNoList)
{
    const Family& f = kFamilies[0];
    const std::vector<VqTestReplyAttr> three = {VqReplyText(141, "a"), VqReplyText(141, "b"),
                                                VqReplyText(141, "c")};
    // Both faults come with an accept code, so the -1 is due to the damaged attributes and not to
    // the server's answer.
    for (VqTestReplyFault fault : {VqTestReplyFault::CutAttribute, VqTestReplyFault::CountTooHigh}) {
        SCOPED_TRACE(static_cast<int>(fault));
        Reply(f.code, VQ_REPLY_ACCEPT, three, fault);
        ReturnedList out;
        EXPECT_EQ(f.plain(Handle(), nullptr, "s", 0, nullptr, &out.count, &out.list), -1);
        EXPECT_TRUE(out.Empty()) << "the records copied before are freed";
    }
    Server().Policy().Clear();
    // The server is still running but does not answer, which gives -2; a stopped server, further
    // down, gives -1. Stopping therefore comes last.
    Server().SetDropReplies(true);
    {
        ReturnedList out;
        EXPECT_EQ(f.plain(Handle(), nullptr, "s", 0, nullptr, &out.count, &out.list), -2);
        EXPECT_TRUE(out.Empty());
    }
    Server().SetDropReplies(false);
    Server().Stop();
    ReturnedList out;
    EXPECT_EQ(f.plain(Handle(), nullptr, "s", 0, nullptr, &out.count, &out.list), -1);
    EXPECT_TRUE(out.Empty());
}

TEST_F(SessionStore, MissingHandleAndArguments)
{
    StoreItems items(EdgeItems());
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        ReturnedList out;
        // The out members still hold their markers here, so Empty() succeeds only if the call
        // itself has written both of them.
        EXPECT_EQ(f.plain(nullptr, nullptr, "s", 0, nullptr, &out.count, &out.list), -3);
        EXPECT_TRUE(out.Empty()) << "count and list are cleared before the handle test";
        // A zeroed structure that Vq_AgentApi_Init never filled is turned down with the same -3 as
        // a null handle.
        Vq_AgentApi_Handle_s stranger;
        memset(&stranger, 0, sizeof stranger);
        EXPECT_EQ(f.plain(&stranger, nullptr, "s", 0, nullptr, &out.count, &out.list), -3);

        // With a good handle, each call lacks one thing: the session id, the items for a count of
        // 2, the place for the count, the place for the list. A null item array is an error only
        // because the count is 2; other tests pass null with 0.
        EXPECT_EQ(f.plain(Handle(), nullptr, nullptr, 0, nullptr, &out.count, &out.list), -1);
        EXPECT_EQ(f.plain(Handle(), nullptr, "s", 2, nullptr, &out.count, &out.list), -1);
        EXPECT_EQ(f.plain(Handle(), nullptr, "s", 0, nullptr, nullptr, &out.list), -1);
        EXPECT_EQ(f.plain(Handle(), nullptr, "s", 0, nullptr, &out.count, nullptr), -1);
        EXPECT_TRUE(out.Empty());
    }
    EXPECT_TRUE(Requests().empty()) << "nothing is sent for a missing argument";
}

// --- the test policy server's store ---------------------------------------------------

class SessionStoreModel : public VqAgentHandleTest {
protected:
    // Opens a second handle to the same server, so that a test can tell state kept by the server
    // from state kept in one handle.
    void SetUp() override
    {
        VqAgentHandleTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked before Port() is used.
        if (HasFatalFailure())
            return;
        VqAgentInitRecord record;
        record.Add(VqAgentServer(Port()));
        ASSERT_EQ(Vq_AgentApi_Init(record.Get(), &m_other), 0);
    }
    void TearDown() override
    {
        // The pointer is still null if SetUp stopped early. The second handle is closed before the
        // base class takes down what it set up.
        if (m_other) {
            EXPECT_EQ(Vq_AgentApi_UnInit(&m_other), 0);
        }
        VqAgentHandleTest::TearDown();
    }
    Vq_AgentApi_Handle_s* m_other = nullptr;
};

TEST_F(SessionStoreModel, VariablesSetThroughOneHandleAreReadThroughAnother)
{
    StoreItems set({{"color", false, "blue", 3}, {"size", false, "XL", 4}});
    ReturnedList out;
    ASSERT_EQ(Vq_AgentApi_SetSessionVariables(Handle(), nullptr, "session-1", set.Count(),
                                              set.Get(), &out.count, &out.list),
              1);

    // Asks in the reverse of the order used for setting. The answer must follow the request, with
    // "size" first, and bring back the number 4 stored with it.
    StoreItems ask({Named("size"), Named("color")});
    ReturnedList got;
    ASSERT_EQ(Vq_AgentApi_GetSessionVariables(m_other, nullptr, "session-1", ask.Count(),
                                              ask.Get(), &got.count, &got.list),
              1);
    ASSERT_EQ(got.count, 2);
    EXPECT_STREQ(got.list[0].text, "size");
    EXPECT_STREQ(got.list[0].value, "XL");
    EXPECT_EQ(got.list[0].number3, 4);
    EXPECT_STREQ(got.list[1].value, "blue");

    /* Another session knows none of them: reply 5, result 4. */
    ReturnedList none;
    EXPECT_EQ(Vq_AgentApi_GetSessionVariables(m_other, nullptr, "session-2", ask.Count(),
                                              ask.Get(), &none.count, &none.list),
              4);
    EXPECT_TRUE(none.Empty());

    StoreItems drop({Named("color")});
    ReturnedList dropped;
    EXPECT_EQ(Vq_AgentApi_DelSessionVariables(Handle(), nullptr, "session-1", drop.Count(),
                                              drop.Get(), &dropped.count, &dropped.list),
              1);
    // The first delete went through the other handle, so the 4 here shows that the name is gone
    // from the server for both.
    EXPECT_EQ(Vq_AgentApi_DelSessionVariables(m_other, nullptr, "session-1", drop.Count(),
                                              drop.Get(), &dropped.count, &dropped.list),
              4);
    ReturnedList left;
    // Asks for "size" and "color" after "color" was deleted. The result is 4 as for the unknown
    // session, but the list still holds "XL": a 4 does not mean that the list is empty.
    EXPECT_EQ(Vq_AgentApi_GetSessionVariables(Handle(), nullptr, "session-1", ask.Count(),
                                              ask.Get(), &left.count, &left.list),
              4)
        << "one name unknown";
    EXPECT_EQ(left.Values(), std::vector<std::string>{"XL"});
}

// Follows one cookie through two handles: set, read once, refused, then set again and deleted
// once.
TEST_F(SessionStoreModel, CookieIsAnsweredOnceAndDeletedOnce)
{
    StoreItems set({{"one-time", false, "ticket-17", 0}});
    ReturnedList out;
    ASSERT_EQ(Vq_AgentApi_SetSingleUseCookie(Handle(), nullptr, "s", set.Count(), set.Get(),
                                             &out.count, &out.list),
              1);
    StoreItems ask({Named("one-time")});
    ReturnedList first;
    // Reading through the second handle uses the cookie up for the first one too, as the next call
    // shows. The Ex form accepts null for its extra text.
    ASSERT_EQ(Vq_AgentApi_GetSingleUseCookieEx(m_other, nullptr, "s", ask.Count(), ask.Get(),
                                               &first.count, &first.list, nullptr, nullptr),
              1);
    EXPECT_EQ(first.Values(), std::vector<std::string>{"ticket-17"});
    ReturnedList second;
    EXPECT_EQ(Vq_AgentApi_GetSingleUseCookie(Handle(), nullptr, "s", ask.Count(), ask.Get(),
                                             &second.count, &second.list),
              4)
        << "a cookie answers once";

    // The read has used the cookie up, so it is set again to give the delete something to remove.
    ASSERT_EQ(Vq_AgentApi_SetSingleUseCookie(Handle(), nullptr, "s", set.Count(), set.Get(),
                                             &out.count, &out.list),
              1);
    EXPECT_EQ(Vq_AgentApi_DelSingleUseCookie(Handle(), nullptr, "s", ask.Count(), ask.Get(),
                                             &out.count, &out.list),
              1);
    // Nothing is left to delete, so the same call that just returned 1 now returns 4.
    EXPECT_EQ(Vq_AgentApi_DelSingleUseCookie(Handle(), nullptr, "s", ask.Count(), ask.Get(),
                                             &out.count, &out.list),
              4);
}
