// Resource-protection queries against the test policy server: the exact
// request bytes, the reply handling, the model's answers and the
// agent-name-decrypting form.

#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VqAgentKey.h"
#include "VqRequestRecords.h"
#include "VqRequestTesting.h"
#include "VqTraceCapture.h"

namespace {

/* A realm record full of a marker, to see what an operation clears. */
Vq_AgentApi_Realm_s DirtyRealm()
{
    Vq_AgentApi_Realm_s realm;
    // No byte is zero, so text fields have no NUL and any field an operation fails to clear shows
    // up.
    memset(&realm, 0x5a, sizeof realm);
    return realm;
}

// The shape shared by the two Ex forms, which lets one table drive both: handle, client address,
// context, realm to fill, extra text.
typedef int (*ProtectionQuery)(Vq_AgentApi_Handle_s*, const char*,
                               const Vq_AgentApi_ResourceContext_s*, Vq_AgentApi_Realm_s*,
                               const char*);

class ProtectionQueries : public VqRequestTest {};

} // namespace

// --- what is sent -----------------------------------------------------------------

TEST_F(ProtectionQueries, RequestBytesFollowTheAttributeOrder)
{
    // Attributes go out in a fixed order that differs from the argument order: client address and
    // extra text first, then agent, server, resource, action and profiling. A null address or
    // extra text drops its attribute, while an empty one is sent empty. The four context texts are
    // always sent.
    struct Case {
        const char* what;
        ProtectionQuery query;
        int code;
        const char* clientAddress;
        const char* extraText;
        Vq_AgentApi_ResourceContext_s context;
        // Used only when the context has no agent name: "agent-b" is sent although a default is
        // set. With both empty, the attribute still goes out, with no text.
        const char* defaultAgent;
        bool profiling;
        std::vector<VqPinnedAttr> expected;
    } cases[] = {
        {"everything given",
         Vq_AgentApi_IsProtectedEx,
         VQ_REQ_IS_PROTECTED,
         "10.1.2.3",
         "extra",
         VqContext("agent-a", "www.example.test", "/private/page", "GET"),
         "",
         false,
         {{VQ_ATTR_CLIENT_ADDRESS, "10.1.2.3"},
          {VQ_ATTR_EXTRA_TEXT, "extra"},
          {VQ_ATTR_AGENT_NAME, "agent-a"},
          {VQ_ATTR_SERVER, "www.example.test"},
          {VQ_ATTR_RESOURCE, "/private/page"},
          {VQ_ATTR_ACTION, "GET"},
          {VQ_ATTR_PROFILING, "FALSE"}}},
        {"empty agent name: the default one; nulls left out; empty texts sent",
         Vq_AgentApi_IsProtectedEx,
         VQ_REQ_IS_PROTECTED,
         nullptr,
         nullptr,
         VqContext("", "", "", ""),
         "default-agent",
         true,
         {{VQ_ATTR_AGENT_NAME, "default-agent"},
          {VQ_ATTR_SERVER, ""},
          {VQ_ATTR_RESOURCE, ""},
          {VQ_ATTR_ACTION, ""},
          {VQ_ATTR_PROFILING, "TRUE"}}},
        {"an empty client address is sent empty; the DLP form is request 15",
         Vq_AgentApi_IsProtectedDLPEx,
         VQ_REQ_IS_PROTECTED_DLP,
         "",
         nullptr,
         VqContext("agent-b", "s", "/r", "POST"),
         "default-agent",
         false,
         {{VQ_ATTR_CLIENT_ADDRESS, ""},
          {VQ_ATTR_AGENT_NAME, "agent-b"},
          {VQ_ATTR_SERVER, "s"},
          {VQ_ATTR_RESOURCE, "/r"},
          {VQ_ATTR_ACTION, "POST"},
          {VQ_ATTR_PROFILING, "FALSE"}}},
        {"no default agent name: an empty 200",
         Vq_AgentApi_IsProtectedDLPEx,
         VQ_REQ_IS_PROTECTED_DLP,
         nullptr,
         "x",
         VqContext("", "s", "/r", "GET"),
         "",
         false,
         {{VQ_ATTR_EXTRA_TEXT, "x"},
          {VQ_ATTR_AGENT_NAME, ""},
          {VQ_ATTR_SERVER, "s"},
          {VQ_ATTR_RESOURCE, "/r"},
          {VQ_ATTR_ACTION, "GET"},
          {VQ_ATTR_PROFILING, "FALSE"}}},
    };
    // The reply only has to let the call finish; a reject gives result 2 in both forms.
    Reply(VQ_REQ_IS_PROTECTED, VQ_REPLY_REJECT);
    Reply(VQ_REQ_IS_PROTECTED_DLP, VQ_REPLY_REJECT);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The default name and the profiling switch stay on the handle between calls, so every
        // case sets both. Success is 0 for the first call and 1 for the second.
        ASSERT_EQ(Vq_AgentApi_SetDefaultAgentId(c.defaultAgent, Handle()), 0);
        ASSERT_EQ(Vq_AgentApi_SetProfiling(Handle(), c.profiling), 1);
        Vq_AgentApi_Realm_s realm = DirtyRealm();
        EXPECT_EQ(c.query(Handle(), c.clientAddress, &c.context, &realm, c.extraText), 2);
        // The whole request is compared, so an extra, missing or misplaced attribute fails as
        // surely as a wrong value.
        EXPECT_EQ(LastRequestBytes(), VqPinnedRequest(c.code, c.expected));
    }
}

TEST_F(ProtectionQueries, PlainFormsSendNoExtraText)
{
    Reply(VQ_REQ_IS_PROTECTED, VQ_REPLY_ACCEPT);
    Reply(VQ_REQ_IS_PROTECTED_DLP, VQ_REPLY_ACCEPT);
    const Vq_AgentApi_ResourceContext_s context = VqContext("a", "s", "/r", "GET");
    // One list serves both plain forms, as their requests differ only in the code. The order is
    // that of the Ex forms with the extra text left out.
    const std::vector<VqPinnedAttr> expected = {{VQ_ATTR_CLIENT_ADDRESS, "1.1.1.1"},
                                                {VQ_ATTR_AGENT_NAME, "a"},
                                                {VQ_ATTR_SERVER, "s"},
                                                {VQ_ATTR_RESOURCE, "/r"},
                                                {VQ_ATTR_ACTION, "GET"},
                                                {VQ_ATTR_PROFILING, "FALSE"}};
    Vq_AgentApi_Realm_s realm;
    EXPECT_EQ(Vq_AgentApi_IsProtected(Handle(), "1.1.1.1", &context, &realm), 1);
    EXPECT_EQ(LastRequestBytes(), VqPinnedRequest(VQ_REQ_IS_PROTECTED, expected));
    EXPECT_EQ(Vq_AgentApi_IsProtectedDLP(Handle(), "1.1.1.1", &context, &realm), 1);
    EXPECT_EQ(LastRequestBytes(), VqPinnedRequest(VQ_REQ_IS_PROTECTED_DLP, expected));
}

// --- what comes back ----------------------------------------------------------

TEST_F(ProtectionQueries, ReplyCodesMapToResults)
{
    // Reply 2 gives 1 and reply 3 gives 2 in both forms. Reply 6 separates them: the DLP form
    // answers 11, while the plain one treats it as a failure, -1, like any other code in the
    // table.
    struct Case {
        ProtectionQuery query;
        int code;
        int replyCode;
        int result;
    } cases[] = {
        {Vq_AgentApi_IsProtectedEx, VQ_REQ_IS_PROTECTED, 2, 1},
        {Vq_AgentApi_IsProtectedEx, VQ_REQ_IS_PROTECTED, 3, 2},
        {Vq_AgentApi_IsProtectedEx, VQ_REQ_IS_PROTECTED, 4, -1},
        {Vq_AgentApi_IsProtectedEx, VQ_REQ_IS_PROTECTED, 6, -1},
        {Vq_AgentApi_IsProtectedDLPEx, VQ_REQ_IS_PROTECTED_DLP, 2, 1},
        {Vq_AgentApi_IsProtectedDLPEx, VQ_REQ_IS_PROTECTED_DLP, 3, 2},
        {Vq_AgentApi_IsProtectedDLPEx, VQ_REQ_IS_PROTECTED_DLP, 6, 11},
        {Vq_AgentApi_IsProtectedDLPEx, VQ_REQ_IS_PROTECTED_DLP, 5, -1},
    };
    const Vq_AgentApi_ResourceContext_s context = VqContext("a", "s", "/r", "GET");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "request " << c.code << " reply " << c.replyCode);
        // Every reply carries a realm id, even those that fail, so the check for a cleared realm
        // shows that attributes of an unaccepted reply are not used.
        Reply(c.code, c.replyCode, {VqReplyText(VQ_ATTR_REALM_ID, "realm-9")});
        Vq_AgentApi_Realm_s realm = DirtyRealm();
        EXPECT_EQ(c.query(Handle(), nullptr, &context, &realm, nullptr), c.result);
        if (c.result > 0) {
            EXPECT_STREQ(realm.realmId, "realm-9");
            // The reply has no domain, so an empty text here proves that the marker was cleared
            // before the realm was filled.
            EXPECT_EQ(realm.domainId[0], '\0');
        } else {
            EXPECT_TRUE(VqAllZero(&realm, sizeof realm))
                << "an unaccepted reply leaves the realm cleared";
        }
    }
}

TEST_F(ProtectionQueries, RealmIsFilledFromItsReplyAttributes)
{
    // Longer than the 63 characters and NUL that the domain field holds.
    const std::string longText(100, 'd');
    // A 1 and 1,100 zeros. Even its first 1,023 characters are far beyond the range of a long, so
    // the flags end at the largest long and do not wrap.
    const std::string hugeNumber = "1" + std::string(1100, '0');
    // Attribute 150 fills the domain id, 204 the realm id, 203 the name, 219 the flags and 220 the
    // text; 300 belongs to no field and is skipped.
    struct Case {
        const char* what;
        std::vector<VqTestReplyAttr> attrs;
        std::string domainId, realmId, realmName, realmText;
        // The flags travel as decimal text, so "131072" becomes 0x20000, and text that is no
        // number gives 0. In the case with 1,022 zeros and "79", the 7 is character 1,023 and the
        // last one read, so the result is 7 and not 79.
        long realmFlags;
    } cases[] = {
        {"every field",
         {VqReplyText(150, "dom"), VqReplyText(204, "realm-1"), VqReplyText(203, "Employees"),
          VqReplyText(219, "131072"), VqReplyText(220, "some text"), VqReplyText(300, "ignored")},
         "dom",
         "realm-1",
         "Employees",
         "some text",
         0x20000},
        {"texts cut to their fields, a NUL ends a value",
         {VqReplyText(150, longText), VqReplyText(203, std::string("ab\0cd", 5))},
         longText.substr(0, 63),
         "",
         "ab",
         "",
         0},
        {"flags that are no number", {VqReplyText(219, "abc")}, "", "", "", "", 0},
        {"flags read from their first 1,023 characters",
         {VqReplyText(219, std::string(1022, '0') + "79")},
         "",
         "",
         "",
         "",
         7},
        {"a long number saturates",
         {VqReplyText(219, hugeNumber)},
         "",
         "",
         "",
         "",
         0x7fffffffffffffffL},
        {"a text that comes twice is replaced whole",
         {VqReplyText(203, "a-long-realm-name"), VqReplyText(203, "short")},
         "",
         "",
         "short",
         "",
         0},
        {"no attributes", {}, "", "", "", "", 0},
    };
    const Vq_AgentApi_ResourceContext_s context = VqContext("a", "s", "/r", "GET");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reply(VQ_REQ_IS_PROTECTED, VQ_REPLY_REJECT, c.attrs);
        // Dirty again for each case, so that a field without an attribute must be cleared by this
        // very query. In the repeated-name case, the shorter text must also leave no tail of the
        // longer one.
        Vq_AgentApi_Realm_s realm = DirtyRealm();
        ASSERT_EQ(Vq_AgentApi_IsProtectedEx(Handle(), nullptr, &context, &realm, nullptr), 2);
        EXPECT_EQ(realm.domainId, c.domainId);
        EXPECT_EQ(realm.realmId, c.realmId);
        EXPECT_EQ(realm.realmName, c.realmName);
        EXPECT_EQ(realm.realmText, c.realmText);
        EXPECT_EQ(realm.realmFlags, c.realmFlags);
        // With no attributes nothing may be written, so the whole record can be checked, including
        // bytes that the field comparisons above do not reach.
        if (c.attrs.empty()) {
            EXPECT_TRUE(VqAllZero(&realm, sizeof realm));
        }
    }
}

TEST_F(ProtectionQueries, MalformedRepliesFail)
{
    const Vq_AgentApi_ResourceContext_s context = VqContext("a", "s", "/r", "GET");
    for (VqTestReplyFault fault :
         {VqTestReplyFault::CountTooHigh, VqTestReplyFault::CutAttribute}) {
        SCOPED_TRACE(static_cast<int>(fault));
        // The code says accept, which would give 1 for a sound reply. The damage to the attributes
        // alone turns the result into -1.
        Reply(VQ_REQ_IS_PROTECTED, VQ_REPLY_ACCEPT,
              {VqReplyText(204, "realm-1"), VqReplyText(203, "name")}, fault);
        // Unlike a reply with a refusing code, a damaged one is found out only while the realm is
        // being filled, so the realm is not cleared again.
        Vq_AgentApi_Realm_s realm = DirtyRealm();
        EXPECT_EQ(Vq_AgentApi_IsProtectedEx(Handle(), nullptr, &context, &realm, nullptr), -1);
        /* What came before the unreadable attribute stays. */
        EXPECT_STREQ(realm.realmId, "realm-1");
    }
}

TEST_F(ProtectionQueries, TimeOutAndFailureLeaveTheRealmCleared)
{
    const Vq_AgentApi_ResourceContext_s context = VqContext("a", "s", "/r", "GET");
    Vq_AgentApi_Realm_s realm = DirtyRealm();
    // The server stays connected but sends no answer, and the query gives up with -2.
    Server().SetDropReplies(true);
    EXPECT_EQ(Vq_AgentApi_IsProtectedEx(Handle(), nullptr, &context, &realm, nullptr), -2);
    EXPECT_TRUE(VqAllZero(&realm, sizeof realm));

    // Replies are switched back on before the stop, so the second failure comes from the lost
    // server, -1, and not from another timeout.
    Server().SetDropReplies(false);
    Server().Stop();
    // The first query left the realm all zero; without new marker bytes the check below would pass
    // even if nothing were cleared.
    realm = DirtyRealm();
    EXPECT_EQ(Vq_AgentApi_IsProtectedDLPEx(Handle(), nullptr, &context, &realm, nullptr), -1);
    EXPECT_TRUE(VqAllZero(&realm, sizeof realm));
}

TEST_F(ProtectionQueries, MissingHandleAndRecords)
{
    const Vq_AgentApi_ResourceContext_s context = VqContext("a", "s", "/r", "GET");
    Vq_AgentApi_Realm_s realm = DirtyRealm();
    // The handle is checked first and has its own result, -3. Missing records give -1, and only
    // once the handle is good.
    EXPECT_EQ(Vq_AgentApi_IsProtectedEx(nullptr, nullptr, &context, &realm, nullptr), -3);
    EXPECT_EQ(Vq_AgentApi_IsProtectedDLP(nullptr, nullptr, &context, &realm), -3);
    Vq_AgentApi_Handle_s stranger;
    // All zero, as a caller's handle is before any set-up.
    memset(&stranger, 0, sizeof stranger);
    EXPECT_EQ(Vq_AgentApi_IsProtected(&stranger, nullptr, &context, &realm), -3)
        << "a handle that was never set up is no handle";
    // The realm is cleared after the handle check, so the marker is still there.
    EXPECT_EQ(realm.realmId[0], 0x5a) << "untouched without a handle";
    EXPECT_EQ(Vq_AgentApi_IsProtectedEx(Handle(), nullptr, nullptr, &realm, nullptr), -1);
    EXPECT_EQ(Vq_AgentApi_IsProtectedEx(Handle(), nullptr, &context, nullptr, nullptr), -1);
    // None of the five calls got as far as sending a request.
    EXPECT_TRUE(Requests().empty());
}

TEST_F(ProtectionQueries, FrameRecordsInputsUnderItsName)
{
    VqTraceCapture capture;
    capture.TraceComponent(0x03030000);
    Reply(VQ_REQ_IS_PROTECTED_DLP, VQ_REPLY_ACCEPT);
    Vq_AgentApi_ResourceContext_s context = VqContext("agent-a", "host-s", "/res", "PUT");
    Vq_AgentApi_Realm_s realm;
    // The realm is an input to the trace as well as the result, so it is zeroed to give the fields
    // not set below a defined, empty text.
    memset(&realm, 0, sizeof realm);
    strcpy(realm.domainId, "dom");
    strcpy(realm.realmName, "rn");
    ASSERT_EQ(Vq_AgentApi_IsProtectedDLPEx(Handle(), "1.2.3.4", &context, &realm, "ex"), 1);
    // One call leaves three records: enter, inputs, leave. The Ex form was called, yet the records
    // carry the name without Ex, so a search of the trace must use that name.
    const auto records = capture.Records();
    ASSERT_EQ(records.size(), 3u);
    for (const auto& record : records)
        EXPECT_EQ(record.name, "Vq_AgentApi_IsProtectedDLP");
    EXPECT_EQ(records[0].message, "Enter function Vq_AgentApi_IsProtectedDLP");
    // The realm name appears twice, under 40 and 12. The client address is in no field, and since
    // the maps are compared whole, recording it would fail the test.
    const std::map<int, std::string> inputs = {{18, "ex"},   {26, "host-s"}, {16, "agent-a"},
                                               {38, "/res"}, {39, "PUT"},    {20, "dom"},
                                               {40, "rn"},   {12, "rn"}};
    EXPECT_EQ(records[1].fields, inputs);
    EXPECT_EQ(records[2].message, "Leave function Vq_AgentApi_IsProtectedDLP");
    // Field 8 of the leave record holds the function's result as text.
    EXPECT_EQ(records[2].fields.at(8), "1");
}

// --- the policy model ----------------------------------------------------------

TEST_F(ProtectionQueries, ModelAnswersProtectedPublicAndDlpResources)
{
    // No fixed reply is set in this test, so the answers come from the policy model and the
    // resource added to it here.
    VqTestProtectedResource resource;
    resource.resource = "/private/*";
    // The star covers what follows the prefix, so /private/a.html matches and /public/a.html does
    // not.
    resource.realmId = "realm-1";
    resource.realmName = "Employees";
    resource.domainId = "dom-1";
    resource.realmFlags = 0x20000;
    // Only the DLP form shows this flag: for the same page it returns 11, while the plain form
    // returns 1.
    resource.dlp = true;
    Server().Policy().Model().AddResource(resource);

    Vq_AgentApi_Realm_s realm = DirtyRealm();
    const Vq_AgentApi_ResourceContext_s secret = VqContext("a", "www", "/private/a.html", "GET");
    EXPECT_EQ(Vq_AgentApi_IsProtected(Handle(), nullptr, &secret, &realm), 1);
    EXPECT_STREQ(realm.realmId, "realm-1");
    EXPECT_STREQ(realm.realmName, "Employees");
    EXPECT_STREQ(realm.domainId, "dom-1");
    EXPECT_EQ(realm.realmFlags, 0x20000);
    EXPECT_EQ(Vq_AgentApi_IsProtectedDLP(Handle(), nullptr, &secret, &realm), 11);

    const Vq_AgentApi_ResourceContext_s open = VqContext("a", "www", "/public/a.html", "GET");
    EXPECT_EQ(Vq_AgentApi_IsProtected(Handle(), nullptr, &open, &realm), 2);
    // The same realm record was filled by the queries above, so zeros here show that an
    // unprotected answer wipes old data.
    EXPECT_TRUE(VqAllZero(&realm, sizeof realm));
}

// --- the agent-name-decrypting form -------------------------------------------------

TEST_F(ProtectionQueries, DecryptingFormAsksAboutTheClearName)
{
    const std::string clearName = "clear-agent-name-20c";
    // The checks below depend on a name longer than the 8-byte output buffer.
    ASSERT_EQ(clearName.size(), 20u);
    // The name is sealed with the handle's own current key, the one the query can then use to open
    // it.
    ASSERT_EQ(Handle()->keys->SetCurrentKey("0123456789abcdef01234567", 24), 0);
    char sealed[256];
    // Goes in as the room in the buffer, so it must be set before the call.
    long size = sizeof sealed;
    ASSERT_EQ(Handle()->keys->Encrypt(clearName.c_str(), sealed, &size, VQ_AGENT_KEY_CURRENT), 1);
    Vq_AgentApi_ResourceContext_s context = VqContext(sealed, "s", "/r", "GET");
    // A copy to compare with later: the clear name must go into the request without replacing the
    // sealed one in the caller's record.
    const Vq_AgentApi_ResourceContext_s before = context;
    Reply(VQ_REQ_IS_PROTECTED, VQ_REPLY_REJECT);

    // Too small on purpose. Eight bytes hold "clear-a" and the NUL, while the request below still
    // carries all 20 characters, so the cut affects only the caller's copy.
    char out[8];
    memset(out, '#', sizeof out);
    Vq_AgentApi_Realm_s realm;
    EXPECT_EQ(Vq_AgentApi_IsProtectedDecryptAgentName(Handle(), nullptr, &context, &realm, nullptr,
                                                      out, sizeof out),
              2);
    EXPECT_STREQ(out, "clear-a");
    EXPECT_EQ(memcmp(&context, &before, sizeof context), 0)
        << "the caller's context is not changed";
    EXPECT_EQ(LastRequestBytes(),
              VqPinnedRequest(VQ_REQ_IS_PROTECTED, {{VQ_ATTR_AGENT_NAME, clearName},
                                                    {VQ_ATTR_SERVER, "s"},
                                                    {VQ_ATTR_RESOURCE, "/r"},
                                                    {VQ_ATTR_ACTION, "GET"},
                                                    {VQ_ATTR_PROFILING, "FALSE"}}));

    /* Other results leave the caller's buffer alone. */
    Reply(VQ_REQ_IS_PROTECTED, 4);
    // The first call left "clear-a" here, so new marks are needed to see whether this one writes
    // anything.
    memset(out, '#', sizeof out);
    EXPECT_EQ(Vq_AgentApi_IsProtectedDecryptAgentName(Handle(), nullptr, &context, &realm, nullptr,
                                                      out, sizeof out),
              -1);
    EXPECT_EQ(out[0], '#');
}

TEST_F(ProtectionQueries, DecryptingFormRefusesMissingArgumentsAndForeignNames)
{
    // The agent name is plain text that the handle's keys cannot open, which matters only in the
    // last call; the earlier ones stop before decrypting.
    Vq_AgentApi_ResourceContext_s context = VqContext("not an agent-key string", "s", "/r", "GET");
    Vq_AgentApi_Realm_s realm = DirtyRealm();
    char out[32] = "untouched";
    // The output size of 0 wins over the null handle: arguments are checked first, with result 12.
    // A null context and a null buffer give the same result below.
    EXPECT_EQ(Vq_AgentApi_IsProtectedDecryptAgentName(nullptr, nullptr, &context, &realm, nullptr,
                                                      out, 0),
              12);
    EXPECT_EQ(Vq_AgentApi_IsProtectedDecryptAgentName(Handle(), nullptr, nullptr, &realm, nullptr,
                                                      out, 32),
              12);
    EXPECT_EQ(Vq_AgentApi_IsProtectedDecryptAgentName(Handle(), nullptr, &context, &realm, nullptr,
                                                      nullptr, 32),
              12);
    // With a context and a usable buffer, the null handle is what remains, and it gives the usual
    // -3.
    EXPECT_EQ(Vq_AgentApi_IsProtectedDecryptAgentName(nullptr, nullptr, &context, &realm, nullptr,
                                                      out, 32),
              -3);
    // All arguments are present, but the name does not decrypt, so the call fails with -1 before
    // it asks about any resource.
    EXPECT_EQ(Vq_AgentApi_IsProtectedDecryptAgentName(Handle(), nullptr, &context, &realm, nullptr,
                                                      out, 32),
              -1);
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(realm.realmId[0], 0x5a) << "no query sent, nothing cleared";
    /* Only the refresh of the stale agent keys went out. */
    for (const VqTestRequest& request : Requests())
        EXPECT_EQ(request.code, VQ_REQ_MANAGEMENT);
}
