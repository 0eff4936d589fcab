// Session validation, the session-spec update and logout against the test
// policy server: the exact request bytes, the reply handling, and the
// model's answers for a session through its life.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VqRequestRecords.h"
#include "VqRequestTesting.h"

namespace {

// Checks validation, session-spec update and logout, first against scripted replies for the exact
// bytes, results and output records, then against the policy model, which takes one issued session
// from validation through update and logout to refusal. For validation and update the session is
// both input and output: its id and spec are sent, and the record is then rewritten from the
// reply, so tests rebuild or copy it before another call. Logout only reads it. Attributes that do
// not belong to the session come back in a list the caller frees.
class SessionRequests : public VqRequestTest {
protected:
    /* A session the model issued for alice. */
    VqTestSession IssueAlice()
    {
        VqTestUser alice;
        alice.name = "alice";
        // The model test depends on this password: it offers "guess" with a good session and
        // expects a rejection.
        alice.password = "alice-password";
        alice.realmId = "realm-1";
        Server().Policy().Model().AddUser(alice);
        return Server().Policy().Model().IssueSession("alice", "realm-1");
    }
};

// The length is passed because the second byte is zero; built from the literal alone, the string
// would end after one byte.
const std::string kBlob("\x01\x00\x02", 3);

} // namespace

// --- what is sent -----------------------------------------------------------------

TEST_F(SessionRequests, ValidationSendsTheCodeTwiceTheCallersLast)
{
    // The zero in the middle shows that the blob is sent by its length of 3 and not as a
    // terminated string.
    unsigned char blob[3] = {1, 0, 2};
    // The code 5 here differs from the 9 passed as an argument, so the two code attributes can be
    // told apart: 5 goes before the user name and 9 closes the packet. The session's own code, 3,
    // is not sent.
    Vq_AgentApi_UserCredentials_s full = VqCredentials(5, "alice", "pw");
    strcpy(full.credentialText1, "t1");
    strcpy(full.credentialText2, "t2");
    full.blobLength = 3;
    full.blob = blob;
    const Vq_AgentApi_ResourceContext_s context = VqContext("agent-a", "www", "/r", "GET");
    const Vq_AgentApi_ResourceContext_s unnamed = VqContext("", "", "", "");
    const Vq_AgentApi_Realm_s realm = VqRealm("dom", "realm-1");
    const Vq_AgentApi_Session_s session = VqSession("sid", "spec", 3);
    const Vq_AgentApi_UserCredentials_s userOnly = VqCredentials(0, "bob", "");
    // The second case shows what is left out: a null client address, extra text or realm, an empty
    // password, empty credential texts and an unset blob. Empty server, resource and action
    // strings are still sent with length zero, and so are both codes when they are 0.
    struct Case {
        const char* what;
        const char* clientAddress;
        const char* extraText;
        const Vq_AgentApi_ResourceContext_s* context;
        const Vq_AgentApi_Realm_s* realm;
        const Vq_AgentApi_UserCredentials_s* credentials;
        int32_t code;
        std::vector<VqPinnedAttr> expected;
    } cases[] = {
        {"everything given",
         "10.0.0.1",
         "extra",
         &context,
         &realm,
         &full,
         9,
         {{VQ_ATTR_CLIENT_ADDRESS, "10.0.0.1"},
          {VQ_ATTR_EXTRA_TEXT, "extra"},
          {VQ_ATTR_AGENT_NAME, "agent-a"},
          {VQ_ATTR_SERVER, "www"},
          {VQ_ATTR_RESOURCE, "/r"},
          {VQ_ATTR_ACTION, "GET"},
          {VQ_ATTR_REALM_ID, "realm-1"},
          {VQ_ATTR_SESSION_ID, "sid"},
          {VQ_ATTR_SESSION_SPEC, "spec"},
          {VQ_ATTR_CODE, VqBigEndian32(5)},
          {VQ_ATTR_USER_NAME, "alice"},
          {VQ_ATTR_PASSWORD, "pw"},
          {VQ_ATTR_CREDENTIAL_TEXT1, "t1"},
          {VQ_ATTR_CREDENTIAL_TEXT2, "t2"},
          {VQ_ATTR_BLOB, kBlob},
          {VQ_ATTR_PROFILING, "FALSE"},
          {VQ_ATTR_CODE, VqBigEndian32(9)}}},
        {"no realm, default agent name, only a user name, zero codes",
         nullptr,
         nullptr,
         &unnamed,
         nullptr,
         &userOnly,
         0,
         {{VQ_ATTR_AGENT_NAME, "default-agent"},
          {VQ_ATTR_SERVER, ""},
          {VQ_ATTR_RESOURCE, ""},
          {VQ_ATTR_ACTION, ""},
          {VQ_ATTR_SESSION_ID, "sid"},
          {VQ_ATTR_SESSION_SPEC, "spec"},
          {VQ_ATTR_CODE, VqBigEndian32(0)},
          {VQ_ATTR_USER_NAME, "bob"},
          {VQ_ATTR_PROFILING, "FALSE"},
          {VQ_ATTR_CODE, VqBigEndian32(0)}}},
    };
    // Needed before the loop, since the second case has an empty agent name and expects this
    // default in its place; the first case keeps its own "agent-a". Success is 0 here, whereas
    // Vq_AgentApi_SetProfiling reports it as 1.
    ASSERT_EQ(Vq_AgentApi_SetDefaultAgentId("default-agent", Handle()), 0);
    Reply(VQ_REQ_VALIDATE, VQ_REPLY_REJECT);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Validation rewrites the session, so each case works on a copy and sends the same id and
        // spec.
        Vq_AgentApi_Session_s inOut = session;
        // The nonzero start shows that the call sets the count to 0 itself.
        long count = 9;
        Vq_AgentApi_Attribute_s* list = nullptr;
        EXPECT_EQ(Vq_AgentApi_ValidateEx(Handle(), c.clientAddress, c.context, c.realm,
                                         c.credentials, &inOut, c.code, &count, &list, c.extraText,
                                         nullptr),
                  2);
        EXPECT_EQ(LastRequestBytes(), VqPinnedRequest(VQ_REQ_VALIDATE, c.expected));
        EXPECT_EQ(count, 0);
    }
    /* The plain form sends no extra text. */
    Vq_AgentApi_Session_s inOut = session;
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    EXPECT_EQ(Vq_AgentApi_Validate(Handle(), nullptr, &unnamed, nullptr, &userOnly, &inOut, 0,
                                   &count, &list),
              2);
    EXPECT_EQ(LastRequestBytes(), VqPinnedRequest(VQ_REQ_VALIDATE, cases[1].expected));
}

TEST_F(SessionRequests, UpdateSendsNoProfilingFlagAndLogoutTheCodeOnlyWhenSet)
{
    // With profiling on, the update's missing flag cannot be mistaken for a default, and the
    // logout packets below do carry TRUE.
    ASSERT_EQ(Vq_AgentApi_SetProfiling(Handle(), true), 1);
    Reply(VQ_REQ_UPDATE_SESSION_SPEC, VQ_REPLY_ACCEPT);
    Reply(VQ_REQ_LOGOUT, VQ_REPLY_ACCEPT);
    const Vq_AgentApi_ResourceContext_s context = VqContext("a", "s", "/r", "GET");
    Vq_AgentApi_Session_s session = VqSession("sid", "spec", 7);
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    // An empty client address is sent with length zero, while a null one would be left out. The
    // session's code 7 does not appear in the update's packet.
    EXPECT_EQ(Vq_AgentApi_UpdateSessionSpec(Handle(), "", &context, &session, &count, &list, "x"),
              1);
    EXPECT_EQ(LastRequestBytes(),
              VqPinnedRequest(VQ_REQ_UPDATE_SESSION_SPEC, {{VQ_ATTR_CLIENT_ADDRESS, ""},
                                                           {VQ_ATTR_EXTRA_TEXT, "x"},
                                                           {VQ_ATTR_AGENT_NAME, "a"},
                                                           {VQ_ATTR_SERVER, "s"},
                                                           {VQ_ATTR_RESOURCE, "/r"},
                                                           {VQ_ATTR_ACTION, "GET"},
                                                           {VQ_ATTR_SESSION_ID, "sid"},
                                                           {VQ_ATTR_SESSION_SPEC, "spec"}}));

    // A session code of 7 goes out as the four bytes 0, 0, 0, 7 ahead of the flag. With code 0 the
    // attribute is dropped, not sent as zero, in contrast to validation.
    struct Case {
        int32_t sessionCode;
        const char* extraText;
        std::vector<VqPinnedAttr> expected;
    } cases[] = {
        {7,
         "ex",
         {{VQ_ATTR_CLIENT_ADDRESS, "1.2.3.4"},
          {VQ_ATTR_EXTRA_TEXT, "ex"},
          {VQ_ATTR_SESSION_ID, "sid"},
          {VQ_ATTR_SESSION_SPEC, "spec"},
          {VQ_ATTR_CODE, std::string("\0\0\0\x07", 4)},
          {VQ_ATTR_PROFILING, "TRUE"}}},
        {0,
         nullptr,
         {{VQ_ATTR_CLIENT_ADDRESS, "1.2.3.4"},
          {VQ_ATTR_SESSION_ID, "sid"},
          {VQ_ATTR_SESSION_SPEC, "spec"},
          {VQ_ATTR_PROFILING, "TRUE"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sessionCode);
        const Vq_AgentApi_Session_s ending = VqSession("sid", "spec", c.sessionCode);
        EXPECT_EQ(Vq_AgentApi_LogoutEx(Handle(), "1.2.3.4", &ending, c.extraText, nullptr), 1);
        EXPECT_EQ(LastRequestBytes(), VqPinnedRequest(VQ_REQ_LOGOUT, c.expected));
    }
    session = VqSession("sid", "spec", 7);
    EXPECT_EQ(Vq_AgentApi_Logout(Handle(), "1.2.3.4", &session), 1);
    // The plain form has no extra text, so the expected packet is the first case without its entry
    // 1.
    EXPECT_EQ(LastRequestBytes(),
              VqPinnedRequest(VQ_REQ_LOGOUT,
                              {cases[0].expected[0], cases[0].expected[2], cases[0].expected[3],
                               cases[0].expected[4], cases[0].expected[5]}));
}

// --- what comes back ----------------------------------------------------------

TEST_F(SessionRequests, ReplyCodesMapToResults)
{
    // Reply code 4 is an outcome of its own, result 3, for validation and update, but an error for
    // logout. Codes 5 and 6 are errors where they are tried.
    struct Case {
        int code;
        int replyCode;
        int result;
    } cases[] = {
        {VQ_REQ_VALIDATE, 2, 1},
        {VQ_REQ_VALIDATE, 3, 2},
        {VQ_REQ_VALIDATE, 4, 3},
        {VQ_REQ_VALIDATE, 5, -1},
        {VQ_REQ_UPDATE_SESSION_SPEC, 2, 1},
        {VQ_REQ_UPDATE_SESSION_SPEC, 3, 2},
        {VQ_REQ_UPDATE_SESSION_SPEC, 4, 3},
        {VQ_REQ_UPDATE_SESSION_SPEC, 6, -1},
        {VQ_REQ_LOGOUT, 2, 1},
        {VQ_REQ_LOGOUT, 3, 2},
        {VQ_REQ_LOGOUT, 4, -1},
    };
    const Vq_AgentApi_ResourceContext_s context = VqContext("a", "s", "/r", "GET");
    const Vq_AgentApi_UserCredentials_s credentials = VqCredentials(1, "alice", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "request " << c.code << " reply " << c.replyCode);
        // The reply mixes both kinds of attribute: the session id must go into the session and
        // must not be listed, while 300 must be listed, so the count is 1.
        Reply(c.code, c.replyCode,
              {VqReplyText(VQ_ATTR_SESSION_ID, "new-id"), VqReplyText(300, "listed")});
        Vq_AgentApi_Session_s session = VqSession("sid", "spec", 4);
        long count = 0;
        Vq_AgentApi_Attribute_s* list = nullptr;
        int result = 0;
        if (c.code == VQ_REQ_VALIDATE)
            result = Vq_AgentApi_Validate(Handle(), nullptr, &context, nullptr, &credentials,
                                          &session, 0, &count, &list);
        else if (c.code == VQ_REQ_UPDATE_SESSION_SPEC)
            result = Vq_AgentApi_UpdateSessionSpec(Handle(), nullptr, &context, &session, &count,
                                                   &list, nullptr);
        else
            result = Vq_AgentApi_Logout(Handle(), nullptr, &session);
        EXPECT_EQ(result, c.result);
        if (c.code == VQ_REQ_LOGOUT) {
            EXPECT_STREQ(session.sessionId, "sid") << "logout leaves the session as it was";
            EXPECT_EQ(session.sessionCode, 4);
            // Logout takes no list, so the pointer is still null and there is nothing to free.
            continue;
        }
        // Results 2 and 3 fill the session and the list just as 1 does, so a caller has a list to
        // free after a rejection too.
        if (c.result > 0) {
            EXPECT_STREQ(session.sessionId, "new-id");
            ASSERT_EQ(count, 1);
            EXPECT_EQ(list[0].id, 300);
            EXPECT_STREQ(list[0].value, "listed");
        } else {
            // For an unusable reply code the attributes are discarded: the session is zeroed
            // although the reply named "new-id".
            EXPECT_TRUE(VqAllZero(&session, sizeof session));
            EXPECT_EQ(count, 0);
            EXPECT_EQ(list, nullptr);
        }
        Vq_AgentApi_FreeAttributes(count, list);
    }
}

TEST_F(SessionRequests, SessionIsFilledFromItsReplyAttributes)
{
    const Vq_AgentApi_ResourceContext_s context = VqContext("a", "s", "/r", "GET");
    const Vq_AgentApi_UserCredentials_s credentials = VqCredentials(1, "alice", "");
    long count = 5;
    Vq_AgentApi_Attribute_s* list = nullptr;

    Reply(VQ_REQ_VALIDATE, VQ_REPLY_ACCEPT,
          {VqReplyText(VQ_ATTR_SESSION_ID, "id-2"), VqReplyText(VQ_ATTR_SESSION_SPEC, "spec-2")});
    Vq_AgentApi_Session_s session = VqDirty<Vq_AgentApi_Session_s>();
    // The id and the spec are emptied because the call reads them as strings to send. The other
    // fields keep their old content, so the zeros expected below show that the call clears
    // whatever the reply does not mention.
    memset(session.sessionId, 0, sizeof session.sessionId);
    memset(session.sessionSpec, 0, sizeof session.sessionSpec);
    EXPECT_EQ(Vq_AgentApi_Validate(Handle(), nullptr, &context, nullptr, &credentials, &session, 0,
                                   &count, &list),
              1);
    EXPECT_STREQ(session.sessionId, "id-2");
    EXPECT_STREQ(session.sessionSpec, "spec-2");
    EXPECT_EQ(session.sessionCode, 0);
    EXPECT_EQ(session.idleTimeout, 0);
    EXPECT_EQ(session.lastAccessTime, 0);
    // Both reply attributes went into the session, so none is left for the list.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list, nullptr);

    // The session goes into this call still holding "id-2" and "spec-2" from the first one. The
    // value -1 shows that numbers are read as signed.
    Reply(VQ_REQ_VALIDATE, VQ_REPLY_ACCEPT,
          {VqReplyNumber(VQ_ATTR_CODE, 12), VqReplyNumber(VQ_ATTR_IDLE_TIMEOUT, 600),
           VqReplyNumber(VQ_ATTR_MAX_TIMEOUT, 7200), VqReplyNumber(VQ_ATTR_SESSION_VALUE, -1),
           VqReplyNumber(VQ_ATTR_AUTH_TIME, 1000), VqReplyNumber(VQ_ATTR_LAST_ACCESS_TIME, 2000)});
    EXPECT_EQ(Vq_AgentApi_Validate(Handle(), nullptr, &context, nullptr, &credentials, &session, 0,
                                   &count, &list),
              1);
    EXPECT_EQ(session.sessionCode, 12);
    EXPECT_EQ(session.idleTimeout, 600);
    EXPECT_EQ(session.maxTimeout, 7200);
    EXPECT_EQ(session.sessionValue, -1);
    EXPECT_EQ(session.authTime, 1000);
    EXPECT_EQ(session.lastAccessTime, 2000);
    // This reply names no session id, so the old "id-2" must be gone: a reply replaces the record
    // and is not merged into it.
    EXPECT_EQ(session.sessionId[0], '\0');
}

TEST_F(SessionRequests, FailuresLeaveTheSessionClearedAndNoList)
{
    const Vq_AgentApi_ResourceContext_s context = VqContext("a", "s", "/r", "GET");
    const Vq_AgentApi_UserCredentials_s credentials = VqCredentials(1, "alice", "");
    long count = 5;
    // The pointer is not null but leads to no attribute array, so the call has to overwrite it
    // without reading or freeing what it points to.
    Vq_AgentApi_Attribute_s* list = reinterpret_cast<Vq_AgentApi_Attribute_s*>(&count);

    /* A malformed reply: what came before the unreadable attribute stays. */
    Reply(VQ_REQ_VALIDATE, VQ_REPLY_ACCEPT,
          {VqReplyText(VQ_ATTR_SESSION_ID, "id-3"), VqReplyText(300, "a"), VqReplyText(301, "b")},
          VqTestReplyFault::CutAttribute);
    Vq_AgentApi_Session_s session = VqSession("sid", "spec");
    EXPECT_EQ(Vq_AgentApi_Validate(Handle(), nullptr, &context, nullptr, &credentials, &session, 0,
                                   &count, &list),
              -1);
    EXPECT_STREQ(session.sessionId, "id-3");
    // The list is handled differently from the session: attribute 300, read before the cut, is
    // thrown away, so the caller has nothing to free after the -1.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list, nullptr);

    /* Logout reads no reply attribute, so a malformed one does not matter. */
    Reply(VQ_REQ_LOGOUT, VQ_REPLY_ACCEPT, {VqReplyText(300, "a")}, VqTestReplyFault::CutAttribute);
    EXPECT_EQ(Vq_AgentApi_Logout(Handle(), nullptr, &session), 1);

    Server().SetDropReplies(true);
    // Filled again because it still holds "id-3"; the zeros below then come from this call, which
    // gets no reply.
    session = VqSession("sid", "spec");
    EXPECT_EQ(Vq_AgentApi_ValidateEx(Handle(), nullptr, &context, nullptr, &credentials, &session,
                                     0, &count, &list, nullptr, nullptr),
              -2);
    EXPECT_TRUE(VqAllZero(&session, sizeof session));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list, nullptr);
}

TEST_F(SessionRequests, UpdateThatTimesOutOrFailsLeavesTheSessionCleared)
{
    const Vq_AgentApi_ResourceContext_s context = VqContext("a", "s", "/r", "GET");
    long count = 5;
    Vq_AgentApi_Attribute_s* list = nullptr;
    Server().SetDropReplies(true);
    Vq_AgentApi_Session_s session = VqSession("sid", "spec");
    EXPECT_EQ(Vq_AgentApi_UpdateSessionSpec(Handle(), nullptr, &context, &session, &count, &list,
                                            nullptr),
              -2);
    EXPECT_TRUE(VqAllZero(&session, sizeof session));
    EXPECT_EQ(count, 0);

    // Replies are turned back on before the server stops, so that the next result stands for a
    // server that is gone (-1) and not for one that stays silent (-2).
    Server().SetDropReplies(false);
    Server().Stop();
    session = VqSession("sid", "spec");
    EXPECT_EQ(Vq_AgentApi_UpdateSessionSpec(Handle(), nullptr, &context, &session, &count, &list,
                                            nullptr),
              -1);
    EXPECT_TRUE(VqAllZero(&session, sizeof session));
    EXPECT_EQ(Vq_AgentApi_Logout(Handle(), nullptr, &session), -1);
}

TEST_F(SessionRequests, MissingHandleAndRecords)
{
    const Vq_AgentApi_ResourceContext_s context = VqContext("a", "s", "/r", "GET");
    const Vq_AgentApi_UserCredentials_s credentials = VqCredentials(1, "alice", "");
    Vq_AgentApi_Session_s session = VqSession("sid", "spec");
    long count = 5;
    Vq_AgentApi_Attribute_s* list = reinterpret_cast<Vq_AgentApi_Attribute_s*>(&count);
    EXPECT_EQ(Vq_AgentApi_Validate(nullptr, nullptr, &context, nullptr, &credentials, &session, 0,
                                   &count, &list),
              -3);
    EXPECT_EQ(count, 0) << "the list is cleared at entry";
    EXPECT_EQ(list, nullptr);
    EXPECT_STREQ(session.sessionId, "sid");
    // The session is missing here as well, yet the result is -3: the handle is checked first. With
    // a handle the same call gives -1.
    EXPECT_EQ(Vq_AgentApi_Logout(nullptr, nullptr, nullptr), -3);

    // The context, the credentials, the session and the count are taken away in turn. The realm is
    // null in all of these calls and is not what makes them fail, since validation succeeds
    // without one elsewhere.
    EXPECT_EQ(Vq_AgentApi_Validate(Handle(), nullptr, nullptr, nullptr, &credentials, &session, 0,
                                   &count, &list),
              -1);
    EXPECT_EQ(Vq_AgentApi_Validate(Handle(), nullptr, &context, nullptr, nullptr, &session, 0,
                                   &count, &list),
              -1);
    EXPECT_EQ(Vq_AgentApi_Validate(Handle(), nullptr, &context, nullptr, &credentials, nullptr, 0,
                                   &count, &list),
              -1);
    EXPECT_EQ(Vq_AgentApi_Validate(Handle(), nullptr, &context, nullptr, &credentials, &session, 0,
                                   nullptr, &list),
              -1);
    EXPECT_EQ(
        Vq_AgentApi_UpdateSessionSpec(Handle(), nullptr, nullptr, &session, &count, &list, nullptr),
        -1);
    EXPECT_EQ(
        Vq_AgentApi_UpdateSessionSpec(Handle(), nullptr, &context, nullptr, &count, &list, nullptr),
        -1);
    EXPECT_EQ(Vq_AgentApi_Logout(Handle(), nullptr, nullptr), -1);
    // A missing argument is noticed before the session is touched, so "sid" survives; only the
    // list outputs have been cleared by then. Once a request has been sent, a timeout zeroes the
    // session.
    EXPECT_STREQ(session.sessionId, "sid");
    EXPECT_TRUE(Requests().empty()) << "nothing is sent for a missing record";
}

// --- the policy model ----------------------------------------------------------

TEST_F(SessionRequests, ModelValidatesUpdatesAndEndsASession)
{
    const VqTestSession issued = IssueAlice();
    const Vq_AgentApi_ResourceContext_s context = VqContext("a", "www", "/private/x", "GET");
    const Vq_AgentApi_Realm_s realm = VqRealm("dom", "realm-1");
    // An empty password is accepted together with a live session, while a wrong one is refused, as
    // the calls below show.
    const Vq_AgentApi_UserCredentials_s alice = VqCredentials(1, "alice", "");
    const Vq_AgentApi_UserCredentials_s mallory = VqCredentials(1, "mallory", "");
    const Vq_AgentApi_UserCredentials_s wrong = VqCredentials(1, "alice", "guess");
    Vq_AgentApi_Session_s session = VqSession(issued.id.c_str(), issued.spec.c_str());
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;

    // A rejected validation rewrites the session, so each attempt that must fail gets a copy and
    // the issued session stays usable.
    Vq_AgentApi_Session_s asOther = session;
    EXPECT_EQ(Vq_AgentApi_Validate(Handle(), nullptr, &context, &realm, &mallory, &asOther, 0,
                                   &count, &list),
              2);
    asOther = session;
    EXPECT_EQ(Vq_AgentApi_Validate(Handle(), nullptr, &context, &realm, &wrong, &asOther, 0, &count,
                                   &list),
              2);

    EXPECT_EQ(Vq_AgentApi_Validate(Handle(), nullptr, &context, &realm, &alice, &session, 0, &count,
                                   &list),
              1);
    EXPECT_EQ(session.sessionId, issued.id);
    EXPECT_EQ(session.idleTimeout, issued.idleTimeout);
    EXPECT_EQ(session.maxTimeout, issued.maxTimeout);
    // Not an equality, because the model may have moved the access time forward since it issued
    // the session.
    EXPECT_GE(session.lastAccessTime, issued.lastAccessTime);

    EXPECT_EQ(Vq_AgentApi_UpdateSessionSpec(Handle(), nullptr, &context, &session, &count, &list,
                                            nullptr),
              1);
    // The model builds the new spec from the user, the realm and the resource in the context, and
    // the call stores it in the session, so later calls send this one.
    EXPECT_EQ(std::string(session.sessionSpec), "user=alice;realm=realm-1;resource=/private/x");
    EXPECT_EQ(session.sessionId, issued.id);

    EXPECT_EQ(Vq_AgentApi_Logout(Handle(), nullptr, &session), 1);
    EXPECT_EQ(session.sessionId, issued.id) << "logout leaves the record alone";
    // Since logout left the record alone, the same id and spec can be sent again, and now the
    // model rejects them.
    EXPECT_EQ(Vq_AgentApi_Logout(Handle(), nullptr, &session), 2) << "already ended";
    EXPECT_EQ(Vq_AgentApi_Validate(Handle(), nullptr, &context, &realm, &alice, &session, 0, &count,
                                   &list),
              2);
    // The result is 2, not an error, yet the record ends up all zero. A rejection fills the
    // session from its reply, so one that named a session id would leave that id here.
    EXPECT_TRUE(VqAllZero(&session, sizeof session));
}
