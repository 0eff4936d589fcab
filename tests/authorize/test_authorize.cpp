// Authorization in its service, agent and DLP forms against the test
// policy server: the exact request bytes, who owns the in/out texts after
// every way a call can end (run under AddressSanitizer, a text released
// twice or never shows), the status flag, the short forms' form-post rule
// and the decisions of the policy's rules.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VqRequestRecords.h"
#include "VqRequestTesting.h"

namespace {

class Authorize : public VqRequestTest {
protected:
    /* A live session of alice in realm-1, as a caller's record. */
    Vq_AgentApi_Session_s AliceSession()
    {
        // The session is issued in the model itself, without a login request, so a test starts
        // with a valid session and no traffic of its own. The model has to know the user first.
        VqTestUser alice;
        alice.name = "alice";
        alice.password = "pw";
        Server().Policy().Model().AddUser(alice);
        const VqTestSession issued = Server().Policy().Model().IssueSession("alice", "realm-1");
        return VqSession(issued.id.c_str(), issued.spec.c_str(), issued.code);
    }
};

/* The caller's side of one full-form call: its texts and flag. */
struct CallerTexts {
    // Each pointer is null or a new[] text. A call may take a text over, and must then leave null
    // or a new text that the caller owns, because the destructor releases whatever is there. A
    // stale pointer would be released twice.
    char* text1 = nullptr;
    char* text2 = nullptr;
    // Starts false, so a true found after a call was written by that call.
    bool status = false;

    // Null and "" differ: null means no text at all, "" an allocated text of length 0.
    CallerTexts(const char* t1, const char* t2)
        : text1(t1 ? VqNewText(t1) : nullptr), text2(t2 ? VqNewText(t2) : nullptr)
    {
    }
    ~CallerTexts()
    {
        delete[] text1;
        delete[] text2;
    }
};

// The shared signature of the service forms, which lets a table run the plain and the DLP call
// through the same checks. The extra text is the ninth argument, after the service attributes.
typedef int (*FullForm)(Vq_AgentApi_Handle_s*, const char*, const Vq_AgentApi_ResourceContext_s*,
                        const Vq_AgentApi_Realm_s*, Vq_AgentApi_Session_s*, long*,
                        Vq_AgentApi_Attribute_s**, Vq_ServiceApi_Attribute_s* const*, const char*,
                        char**, char**, bool*, void*);

} // namespace

// --- what is sent -----------------------------------------------------------------

TEST_F(Authorize, RequestBytesFollowTheAttributeOrder)
{
    const Vq_AgentApi_ResourceContext_s context = VqContext("agent-a", "www", "/r", "GET");
    const Vq_AgentApi_Realm_s realm = VqRealm("dom", "realm-1");
    const char five[] = "v5";
    const char twentyTwo[] = "twenty-two";
    const char skipped[] = "skipped";
    const char negative[] = "n";
    // Id, length, value: the length is given by hand and must match the text, such as 10 for
    // "twenty-two".
    Vq_ServiceApi_Attribute_s a5 = {5, 2, five};
    Vq_ServiceApi_Attribute_s a22 = {22, 10, twentyTwo};
    Vq_ServiceApi_Attribute_s a23 = {23, 7, skipped};
    Vq_ServiceApi_Attribute_s aMinus = {-1, 1, negative};
    // The list has no count; the null pointer ends it. Id -1 stands after the skipped 23 on
    // purpose: its presence in the expected bytes shows that an id out of range is passed over and
    // does not end the list.
    Vq_ServiceApi_Attribute_s* service[] = {&a5, &a22, &a23, &aMinus, nullptr};
    struct Case {
        const char* what;
        FullForm form;
        int code;
        // A code of 7 is sent as four big-endian bytes, 0 0 0 7, ahead of the other attributes. A
        // code of 0 is not sent.
        int32_t sessionCode;
        const Vq_AgentApi_Realm_s* realm;
        Vq_ServiceApi_Attribute_s* const* service;
        const char* text1;
        // A null text sends no attribute, whereas the empty text 1 of the second row still sends
        // one of length 0.
        const char* text2;
        std::vector<VqPinnedAttr> expected;
    } cases[] = {
        {"session code first; service ids up to 22, negative too; both texts",
         Vq_ServiceApi_AuthorizeEx,
         VQ_REQ_AUTHORIZE,
         7,
         &realm,
         service,
         "in1",
         "in2",
         {{VQ_ATTR_CODE, VqBigEndian32(7)},
          {VQ_ATTR_CLIENT_ADDRESS, "1.2.3.4"},
          {VQ_ATTR_EXTRA_TEXT, "ex"},
          {VQ_ATTR_AGENT_NAME, "agent-a"},
          {VQ_ATTR_SERVER, "www"},
          {VQ_ATTR_RESOURCE, "/r"},
          {VQ_ATTR_ACTION, "GET"},
          {VQ_ATTR_REALM_ID, "realm-1"},
          {VQ_ATTR_SESSION_ID, "sid"},
          {VQ_ATTR_SESSION_SPEC, "spec"},
          {5, "v5"},
          {22, "twenty-two"},
          {-1, "n"},
          {VQ_ATTR_IN_OUT_TEXT1, "in1"},
          {VQ_ATTR_IN_OUT_TEXT2, "in2"},
          {VQ_ATTR_PROFILING, "FALSE"}}},
        {"zero session code, no realm, an empty text 1, no text 2; the DLP code",
         Vq_ServiceApi_AuthorizeDLPEx,
         VQ_REQ_AUTHORIZE_DLP,
         0,
         nullptr,
         nullptr,
         "",
         nullptr,
         {{VQ_ATTR_CLIENT_ADDRESS, "1.2.3.4"},
          {VQ_ATTR_EXTRA_TEXT, "ex"},
          {VQ_ATTR_AGENT_NAME, "agent-a"},
          {VQ_ATTR_SERVER, "www"},
          {VQ_ATTR_RESOURCE, "/r"},
          {VQ_ATTR_ACTION, "GET"},
          {VQ_ATTR_SESSION_ID, "sid"},
          {VQ_ATTR_SESSION_SPEC, "spec"},
          {VQ_ATTR_IN_OUT_TEXT1, ""},
          {VQ_ATTR_PROFILING, "FALSE"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reply(c.code, VQ_REPLY_ACCEPT);
        // Made anew for each row, since a call also writes to the session.
        Vq_AgentApi_Session_s session = VqSession("sid", "spec", c.sessionCode);
        CallerTexts texts(c.text1, c.text2);
        long count = 0;
        Vq_AgentApi_Attribute_s* list = nullptr;
        EXPECT_EQ(c.form(Handle(), "1.2.3.4", &context, c.realm, &session, &count, &list, c.service,
                         "ex", &texts.text1, &texts.text2, &texts.status, nullptr),
                  1);
        EXPECT_EQ(LastRequestBytes(), VqPinnedRequest(c.code, c.expected));
    }
}

TEST_F(Authorize, AgentFormsTakeTheExtraTextThirdAndNoServiceAttributes)
{
    Reply(VQ_REQ_AUTHORIZE, VQ_REPLY_ACCEPT);
    Reply(VQ_REQ_AUTHORIZE_DLP, VQ_REPLY_ACCEPT);
    const Vq_AgentApi_ResourceContext_s context = VqContext("agent-a", "www", "/r", "GET");
    // One list serves all four agent forms: the null address, null realm and null texts each leave
    // their attribute out and do not send it empty.
    const std::vector<VqPinnedAttr> expected = {
        {VQ_ATTR_EXTRA_TEXT, "third"},  {VQ_ATTR_AGENT_NAME, "agent-a"},
        {VQ_ATTR_SERVER, "www"},        {VQ_ATTR_RESOURCE, "/r"},
        {VQ_ATTR_ACTION, "GET"},        {VQ_ATTR_SESSION_ID, "sid"},
        {VQ_ATTR_SESSION_SPEC, "spec"}, {VQ_ATTR_PROFILING, "FALSE"}};
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    Vq_AgentApi_Session_s session = VqSession("sid", "spec");
    EXPECT_EQ(Vq_AgentApi_Authorize(Handle(), nullptr, "third", &context, nullptr, &session, &count,
                                    &list),
              1);
    EXPECT_EQ(LastRequestBytes(), VqPinnedRequest(VQ_REQ_AUTHORIZE, expected));
    // The call before may have changed the session, so it is filled again to keep the expected
    // bytes the same.
    session = VqSession("sid", "spec");
    EXPECT_EQ(Vq_AgentApi_AuthorizeDLP(Handle(), nullptr, "third", &context, nullptr, &session,
                                       &count, &list),
              1);
    EXPECT_EQ(LastRequestBytes(), VqPinnedRequest(VQ_REQ_AUTHORIZE_DLP, expected));
    // The full forms need somewhere to put texts even when none go in: the addresses passed are
    // valid, while the pointers behind them are null.
    CallerTexts texts(nullptr, nullptr);
    session = VqSession("sid", "spec");
    EXPECT_EQ(Vq_AgentApi_AuthorizeEx(Handle(), nullptr, "third", &context, nullptr, &session,
                                      &count, &list, &texts.text1, &texts.text2, &texts.status,
                                      nullptr),
              1);
    EXPECT_EQ(LastRequestBytes(), VqPinnedRequest(VQ_REQ_AUTHORIZE, expected));
    session = VqSession("sid", "spec");
    EXPECT_EQ(Vq_AgentApi_AuthorizeDLPEx(Handle(), nullptr, "third", &context, nullptr, &session,
                                         &count, &list, &texts.text1, &texts.text2, &texts.status,
                                         nullptr),
              1);
    EXPECT_EQ(LastRequestBytes(), VqPinnedRequest(VQ_REQ_AUTHORIZE_DLP, expected));
}

// --- who owns the in/out texts ------------------------------------------------------

TEST_F(Authorize, InOutTextsAreTheCallersAgainOnlyWithResultFour)
{
    // The length of 4 keeps the byte after the zero in the reply. Read back as a C string, the
    // text ends at the zero byte and compares equal to "de".
    const std::string withNul("de\0f", 4);
    struct Case {
        const char* what;
        // The code on the wire, which is not the result of the call: 2 gives 1, 3 gives 2 and 5
        // gives 4, while 4 is refused with -1. Code 5 also needs attributes, or it becomes -1 as
        // well.
        int replyCode;
        std::vector<VqTestReplyAttr> attrs;
        VqTestReplyFault fault;
        int result;
        const char* text1; /* afterwards; null: none */
        const char* text2;
        // The call sets the flag at entry because text 2 goes in empty, and here only result 4
        // clears it. A failure found after the texts were read must still leave it true.
        bool status;
        // In/out texts are not counted: the first row sends two attributes and lists one, id 300.
        // With result 4 the list stays empty even when the reply carries 300.
        long listed;
    } cases[] = {
        {"allowed",
         2,
         {VqReplyText(VQ_ATTR_IN_OUT_TEXT1, "x"), VqReplyText(300, "l")},
         VqTestReplyFault::None,
         1,
         nullptr,
         nullptr,
         true,
         1},
        {"refused", 3, {}, VqTestReplyFault::None, 2, nullptr, nullptr, true, 0},
        {"texts returned",
         5,
         {VqReplyText(VQ_ATTR_IN_OUT_TEXT1, "abc"), VqReplyText(VQ_ATTR_IN_OUT_TEXT2, withNul),
          VqReplyText(999, "dropped")},
         VqTestReplyFault::None,
         4,
         "abc",
         "de",
         false,
         0},
        {"texts returned, an empty text 1 and none 2",
         5,
         {VqReplyText(VQ_ATTR_IN_OUT_TEXT1, ""), VqReplyText(300, "l")},
         VqTestReplyFault::None,
         4,
         nullptr,
         nullptr,
         false,
         0},
        {"code 5 without attributes", 5, {}, VqTestReplyFault::None, -1, nullptr, nullptr, true, 0},
        {"code not accepted",
         4,
         {VqReplyText(VQ_ATTR_IN_OUT_TEXT1, "x")},
         VqTestReplyFault::None,
         -1,
         nullptr,
         nullptr,
         true,
         0},
        {"unreadable attribute after the texts came back",
         5,
         {VqReplyText(VQ_ATTR_IN_OUT_TEXT1, "abc"), VqReplyText(VQ_ATTR_IN_OUT_TEXT2, "x"),
          VqReplyText(300, "cut")},
         VqTestReplyFault::CutAttribute,
         -1,
         nullptr,
         nullptr,
         true,
         0},
        {"a short status value is unreadable",
         5,
         {VqReplyText(VQ_ATTR_IN_OUT_TEXT1, "abc"), VqReplyNumber(VQ_ATTR_STATUS, 1)},
         VqTestReplyFault::ShortNumber,
         -1,
         nullptr,
         nullptr,
         true,
         0},
    };
    const Vq_AgentApi_ResourceContext_s context = VqContext("a", "s", "/r", "GET");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reply(VQ_REQ_AUTHORIZE, c.replyCode, c.attrs, c.fault);
        Vq_AgentApi_Session_s session = VqSession("sid", "spec");
        // Both texts are allocated, the empty one too, so a row that ends with null pointers has
        // had two texts to release.
        CallerTexts texts("in1", "");
        long count = 0;
        Vq_AgentApi_Attribute_s* list = nullptr;
        EXPECT_EQ(Vq_ServiceApi_AuthorizeEx(Handle(), nullptr, &context, nullptr, &session, &count,
                                            &list, nullptr, nullptr, &texts.text1, &texts.text2,
                                            &texts.status, nullptr),
                  c.result);
        // This comparison takes two nulls as equal but null and "" as different. An empty text 1
        // in the reply must therefore come back as null and not as an empty string.
        EXPECT_STREQ(texts.text1, c.text1);
        EXPECT_STREQ(texts.text2, c.text2);
        EXPECT_EQ(texts.status, c.status);
        // Stops on a wrong count, because the release below relies on it.
        ASSERT_EQ(count, c.listed);
        EXPECT_EQ(list == nullptr, c.listed == 0);
        // Also called with 0 and a null list, for the rows that list nothing.
        Vq_AgentApi_FreeAttributes(count, list);
    }
}

TEST_F(Authorize, FailuresBeforeAndAfterTheRequestWasBuilt)
{
    const Vq_AgentApi_ResourceContext_s context = VqContext("a", "s", "/r", "GET");
    Vq_AgentApi_Session_s session = VqSession("sid", "spec");
    // Starts at 3 so that the 0 checked below must have been written by the call, even without a
    // handle.
    long count = 3;
    Vq_AgentApi_Attribute_s* list = nullptr;

    /* No handle: the texts stay the caller's; the flag is set at entry. */
    CallerTexts kept("in1", "in2");
    // Raised by hand, as the flag starts false and its clearing could not be seen otherwise.
    kept.status = true;
    EXPECT_EQ(Vq_ServiceApi_AuthorizeEx(nullptr, nullptr, &context, nullptr, &session, &count,
                                        &list, nullptr, nullptr, &kept.text1, &kept.text2,
                                        &kept.status, nullptr),
              -3);
    EXPECT_STREQ(kept.text1, "in1");
    EXPECT_STREQ(kept.text2, "in2");
    EXPECT_FALSE(kept.status) << "a non-empty text 2 clears the flag at entry";
    EXPECT_EQ(count, 0);

    /* A missing required argument: -1 before anything is taken over. */
    EXPECT_EQ(Vq_ServiceApi_AuthorizeEx(Handle(), nullptr, &context, nullptr, &session, &count,
                                        &list, nullptr, nullptr, &kept.text1, &kept.text2, nullptr,
                                        nullptr),
              -1);
    // Here the address of the text pointer is missing, which is an error. A valid address with a
    // null pointer behind it just means that there is no text.
    EXPECT_EQ(Vq_ServiceApi_AuthorizeEx(Handle(), nullptr, &context, nullptr, &session, &count,
                                        &list, nullptr, nullptr, nullptr, &kept.text2, &kept.status,
                                        nullptr),
              -1);
    EXPECT_EQ(Vq_ServiceApi_AuthorizeEx(Handle(), nullptr, nullptr, nullptr, &session, &count,
                                        &list, nullptr, nullptr, &kept.text1, &kept.text2,
                                        &kept.status, nullptr),
              -1);
    EXPECT_EQ(Vq_AgentApi_Authorize(Handle(), nullptr, nullptr, &context, nullptr, nullptr, &count,
                                    &list),
              -1);
    // After four refused calls the texts are still the caller's: they change hands only once the
    // arguments have been checked. A move before those checks would lose them on a plain usage
    // error.
    EXPECT_STREQ(kept.text1, "in1");
    EXPECT_STREQ(kept.text2, "in2");
    EXPECT_TRUE(Requests().empty());

    /* Time-out: the texts were taken over and released. */
    Server().SetDropReplies(true);
    CallerTexts taken("in1", "in2");
    EXPECT_EQ(Vq_ServiceApi_AuthorizeEx(Handle(), nullptr, &context, nullptr, &session, &count,
                                        &list, nullptr, nullptr, &taken.text1, &taken.text2,
                                        &taken.status, nullptr),
              -2);
    // Null as well as released; otherwise the destructor of the caller's texts would release them
    // a second time.
    EXPECT_EQ(taken.text1, nullptr);
    EXPECT_EQ(taken.text2, nullptr);
    // The session is wiped as a whole, so after a time-out the caller has to take it from its own
    // copy to try again.
    EXPECT_TRUE(VqAllZero(&session, sizeof session));
}

TEST_F(Authorize, ARequestThatFailsReleasesTheTexts)
{
    // With no server to reach the result is -1, unlike the -2 of a reply that does not come. The
    // text must be gone in both cases.
    Server().Stop();
    const Vq_AgentApi_ResourceContext_s context = VqContext("a", "s", "/r", "GET");
    Vq_AgentApi_Session_s session = VqSession("sid", "spec");
    CallerTexts taken("in1", nullptr);
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    EXPECT_EQ(Vq_AgentApi_AuthorizeDLPEx(Handle(), nullptr, nullptr, &context, nullptr, &session,
                                         &count, &list, &taken.text1, &taken.text2, &taken.status,
                                         nullptr),
              -1);
    EXPECT_EQ(taken.text1, nullptr);
    // Text 2 is null, so the flag was set at entry, and the failure leaves it set.
    EXPECT_TRUE(taken.status);
}

TEST_F(Authorize, StatusAttributeClearsTheFlagOnlyInRequestTen)
{
    const Vq_AgentApi_ResourceContext_s context = VqContext("a", "s", "/r", "GET");
    struct Case {
        FullForm form;
        int code;
        int32_t status;
        // The null text 2 sets the flag at entry. Status 0 leaves it true and status 2 clears it;
        // the DLP request does not touch it for the same 2.
        bool flag;
        // The plain request uses the status attribute up, while for the DLP request it is an
        // ordinary attribute and ends up in the list.
        long listed;
    } cases[] = {
        {Vq_ServiceApi_AuthorizeEx, VQ_REQ_AUTHORIZE, 0, true, 0},
        {Vq_ServiceApi_AuthorizeEx, VQ_REQ_AUTHORIZE, 2, false, 0},
        {Vq_ServiceApi_AuthorizeDLPEx, VQ_REQ_AUTHORIZE_DLP, 2, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "request " << c.code << " status " << c.status);
        Reply(c.code, VQ_REPLY_ACCEPT,
              {VqReplyNumber(VQ_ATTR_STATUS, c.status), VqReplyNumber(VQ_ATTR_CODE, 8)});
        Vq_AgentApi_Session_s session = VqSession("sid", "spec");
        CallerTexts texts(nullptr, nullptr);
        long count = 0;
        Vq_AgentApi_Attribute_s* list = nullptr;
        EXPECT_EQ(c.form(Handle(), nullptr, &context, nullptr, &session, &count, &list, nullptr,
                         nullptr, &texts.text1, &texts.text2, &texts.status, nullptr),
                  1);
        EXPECT_EQ(texts.status, c.flag);
        // The code attribute goes into the session for both requests and is not listed, so the DLP
        // row counts 1 and not 2.
        EXPECT_EQ(session.sessionCode, 8);
        ASSERT_EQ(count, c.listed);
        if (count > 0) {
            EXPECT_EQ(list[0].id, VQ_ATTR_STATUS);
        }
        Vq_AgentApi_FreeAttributes(count, list);
    }
}

TEST_F(Authorize, ShortFormsTurnAFormPostAnswerIntoARefusal)
{
    const Vq_AgentApi_ResourceContext_s context = VqContext("a", "s", "/r", "GET");
    struct Case {
        const char* what;
        std::vector<VqTestReplyAttr> attrs;
        // The short forms have no argument to return texts through. Result 4 tells the caller that
        // the server answered with texts, and 2 is the result of a plain refusal. Only the exact
        // marker in text 1 turns 4 into 2.
        int result;
    } cases[] = {
        {"text 1 asks for a form post",
         {VqReplyText(VQ_ATTR_IN_OUT_TEXT1, "<form vtype=\"Post\" action=\"/x\">"),
          VqReplyText(VQ_ATTR_IN_OUT_TEXT2, "t2")},
         2},
        {"the marker is case-sensitive", {VqReplyText(VQ_ATTR_IN_OUT_TEXT1, "vtype=\"post\"")}, 4},
        {"the marker in text 2 only",
         {VqReplyText(VQ_ATTR_IN_OUT_TEXT2, "vtype=\"Post\""), VqReplyText(300, "x")},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both request codes get the same answer, since each row makes a plain agent call and a
        // DLP service call.
        Reply(VQ_REQ_AUTHORIZE, VQ_REPLY_CODE_5, c.attrs);
        Reply(VQ_REQ_AUTHORIZE_DLP, VQ_REPLY_CODE_5, c.attrs);
        long count = 0;
        Vq_AgentApi_Attribute_s* list = nullptr;
        Vq_AgentApi_Session_s session = VqSession("sid", "spec");
        EXPECT_EQ(Vq_AgentApi_Authorize(Handle(), nullptr, nullptr, &context, nullptr, &session,
                                        &count, &list),
                  c.result);
        // Holds for the last row too, although its reply carries attribute 300: neither result
        // lists attributes.
        EXPECT_EQ(count, 0);
        EXPECT_EQ(list, nullptr);
        session = VqSession("sid", "spec");
        EXPECT_EQ(Vq_ServiceApi_AuthorizeDLP(Handle(), nullptr, &context, nullptr, &session, &count,
                                             &list, nullptr, nullptr, nullptr),
                  c.result);
    }
    /* Nothing goes out as 146 or 147 from the short forms. */
    for (const VqTestRequest& request : Requests()) {
        // Looks for the attribute itself, so an empty text sent by mistake would fail as well.
        EXPECT_EQ(request.Find(VQ_ATTR_IN_OUT_TEXT1), nullptr);
        EXPECT_EQ(request.Find(VQ_ATTR_IN_OUT_TEXT2), nullptr);
    }
}

// --- the policy's decisions -----------------------------------------------------------

TEST_F(Authorize, DecisionsComeFromThePolicyRules)
{
    // Kept unchanged as the master copy. Each use below works on a copy, because a call writes to
    // the session it is given.
    const Vq_AgentApi_Session_s alice = AliceSession();
    CVqTestPolicyModel& model = Server().Policy().Model();
    // No decision is set, and the result 1 below shows that a rule allows by default. Rules are
    // tried in the order they are added, so this one decides a GET by alice anywhere under
    // /private/ before the later deny rule is looked at.
    VqTestAuthorizationRule allow;
    allow.user = "alice";
    allow.resource = "/private/*";
    allow.action = "GET";
    model.AddAuthorizationRule(allow);
    VqTestAuthorizationRule form;
    form.decision = VqTestDecision::Answer;
    form.realmId = "realm-1";
    form.resource = "/form";
    form.text1 = "<form vtype=\"Post\">";
    form.text2 = "back";
    model.AddAuthorizationRule(form);
    // Names no user and no action, so realm and resource alone select it; it allows by default
    // like the first rule.
    VqTestAuthorizationRule status;
    status.realmId = "realm-1";
    status.resource = "/flagged";
    status.clearStatus = true;
    model.AddAuthorizationRule(status);
    VqTestAuthorizationRule deny;
    deny.decision = VqTestDecision::Deny;
    deny.resource = "/private/secret";
    model.AddAuthorizationRule(deny);

    const Vq_AgentApi_Realm_s realm = VqRealm("dom", "realm-1");
    struct Case {
        const char* resource;
        const char* action;
        int result;
    } cases[] = {
        {"/private/page", "GET", 1},
        {"/private/page", "POST", 2}, /* no rule: denied */
        {"/form", "POST", 2},         /* texts with a form post: refused by the short form */
        {"/flagged", "GET", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resource);
        const Vq_AgentApi_ResourceContext_s context = VqContext("a", "www", c.resource, c.action);
        Vq_AgentApi_Session_s session = alice;
        long count = 0;
        Vq_AgentApi_Attribute_s* list = nullptr;
        // For a POST to /private/page the first rule fails on its action and the others on their
        // resource, which leaves no match and gives 2.
        EXPECT_EQ(Vq_AgentApi_Authorize(Handle(), nullptr, nullptr, &context, &realm, &session,
                                        &count, &list),
                  c.result);
        if (c.result == 1) {
            // Checked for allowed calls only, as a refusal need not hand the session back.
            EXPECT_STREQ(session.sessionId, alice.sessionId) << "the session comes back";
        }
        Vq_AgentApi_FreeAttributes(count, list);
    }

    /* The full form hands the rule's texts over, and the status rule clears the flag. */
    const Vq_AgentApi_ResourceContext_s formContext = VqContext("a", "www", "/form", "POST");
    Vq_AgentApi_Session_s session = alice;
    CallerTexts texts(nullptr, nullptr);
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    // The same rule gave 2 through the short form in the table above. The full form has room for
    // the texts and returns 4, form post or not.
    EXPECT_EQ(Vq_AgentApi_AuthorizeEx(Handle(), nullptr, nullptr, &formContext, &realm, &session,
                                      &count, &list, &texts.text1, &texts.text2, &texts.status,
                                      nullptr),
              4);
    EXPECT_STREQ(texts.text1, "<form vtype=\"Post\">");
    EXPECT_STREQ(texts.text2, "back");
    const Vq_AgentApi_ResourceContext_s flagged = VqContext("a", "www", "/flagged", "GET");
    session = alice;
    // A new pair, because the first now holds the returned texts and would send them along. Its
    // null text 2 also sets the flag at entry, so the false checked below can only come from the
    // rule.
    CallerTexts none(nullptr, nullptr);
    EXPECT_EQ(Vq_AgentApi_AuthorizeEx(Handle(), nullptr, nullptr, &flagged, &realm, &session,
                                      &count, &list, &none.text1, &none.text2, &none.status,
                                      nullptr),
              1);
    EXPECT_FALSE(none.status);

    /* An unknown session, and alice's once she logged out, are refused. */
    const Vq_AgentApi_ResourceContext_s page = VqContext("a", "www", "/private/page", "GET");
    // Realm, resource and action are those that gave alice a 1 in the table, so the refusal comes
    // down to the session.
    Vq_AgentApi_Session_s unknown = VqSession("no-such-session", "");
    EXPECT_EQ(
        Vq_AgentApi_Authorize(Handle(), nullptr, nullptr, &page, &realm, &unknown, &count, &list),
        2);
    session = alice;
    // Ends the session on the server; the call below asks for a page that the same session was
    // allowed to read before.
    EXPECT_EQ(Vq_AgentApi_Logout(Handle(), nullptr, &session), 1);
    EXPECT_EQ(
        Vq_AgentApi_Authorize(Handle(), nullptr, nullptr, &page, &realm, &session, &count, &list),
        2);
    // Nothing of the ended session is left in the caller's record.
    EXPECT_TRUE(VqAllZero(&session, sizeof session));
}
