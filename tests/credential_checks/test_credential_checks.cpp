// User and service-token validation against the test policy server: the
// exact request bytes, the password field that each reply attribute clears
// and a replacement refills, the lists and sessions handed back, and the
// model's answers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VqRequestRecords.h"
#include "VqRequestTesting.h"

namespace {

// Adds nothing to the shared fixture. The tests use its Reply to choose the server's answer to a
// request code, and Handle() to make the calls.
class CredentialChecks : public VqRequestTest {};

} // namespace

// --- what is sent -----------------------------------------------------------------

TEST_F(CredentialChecks, ServiceTokenRequestBytes)
{
    // Only the second case falls back on this name, since it has no context. In the first case the
    // context's own agent name is sent.
    ASSERT_EQ(Vq_AgentApi_SetDefaultAgentId("default-agent", Handle()), 0);
    Reply(VQ_REQ_VALIDATE_SERVICE_TOKEN, VQ_REPLY_ACCEPT);
    const Vq_AgentApi_ResourceContext_s context = VqContext("agent-a", "www", "/r", "GET");
    const Vq_AgentApi_Realm_s realm = VqRealm("dom", "realm-1");
    unsigned char blob[2] = {1, 2};
    Vq_AgentApi_UserCredentials_s full = VqCredentials(4, "svc", "pw");
    // The text, the blob and the "extra" argument are filled in so that their absence from the
    // expected list means something: the bytes are compared whole, and sending one of them would
    // fail the test.
    strcpy(full.credentialText1, "not sent");
    full.blobLength = 2;
    full.blob = blob;
    // An empty user name and password produce no attribute at all, while a zero code still goes
    // out as four zero bytes.
    Vq_AgentApi_UserCredentials_s zero = VqCredentials(0, "", "");
    // expected holds the attributes in the order they go out, because the request is compared byte
    // for byte and a changed order fails as well. Of the realm only the id is listed, not the name
    // "dom".
    struct Case {
        const char* what;
        const Vq_AgentApi_ResourceContext_s* context;
        const Vq_AgentApi_Realm_s* realm;
        Vq_AgentApi_UserCredentials_s* credentials;
        std::vector<VqPinnedAttr> expected;
    } cases[] = {
        {"everything given: never the extra text, texts 207 and 222 or the blob",
         &context,
         &realm,
         &full,
         {{VQ_ATTR_CLIENT_ADDRESS, "1.2.3.4"},
          {VQ_ATTR_AGENT_NAME, "agent-a"},
          {VQ_ATTR_SERVER, "www"},
          {VQ_ATTR_RESOURCE, "/r"},
          {VQ_ATTR_ACTION, "GET"},
          {VQ_ATTR_REALM_ID, "realm-1"},
          {VQ_ATTR_SESSION_ID, "sid"},
          {VQ_ATTR_SESSION_SPEC, "spec"},
          {VQ_ATTR_CODE, VqBigEndian32(4)},
          {VQ_ATTR_USER_NAME, "svc"},
          {VQ_ATTR_PASSWORD, "pw"},
          {VQ_ATTR_PROFILING, "FALSE"}}},
        {"no context, no realm, a zero code",
         nullptr,
         nullptr,
         &zero,
         {{VQ_ATTR_CLIENT_ADDRESS, "1.2.3.4"},
          {VQ_ATTR_AGENT_NAME, "default-agent"},
          {VQ_ATTR_SESSION_ID, "sid"},
          {VQ_ATTR_SESSION_SPEC, "spec"},
          {VQ_ATTR_CODE, std::string(4, '\0')},
          {VQ_ATTR_PROFILING, "FALSE"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The call sends the session's id and spec and then hands the record back zeroed, even on
        // an accepted reply, so each case needs a fresh one.
        Vq_AgentApi_Session_s session = VqSession("sid", "spec");
        long count = 0;
        Vq_AgentApi_Attribute_s* list = nullptr;
        EXPECT_EQ(Vq_AgentApi_ValidateServiceToken(Handle(), "1.2.3.4", c.context, c.realm,
                                                   c.credentials, &session, &count, &list, "extra"),
                  1);
        EXPECT_EQ(LastRequestBytes(), VqPinnedRequest(VQ_REQ_VALIDATE_SERVICE_TOKEN, c.expected));
        EXPECT_TRUE(VqAllZero(&session, sizeof session));
        Vq_AgentApi_FreeAttributes(count, list);
    }
}

TEST_F(CredentialChecks, UserValidationForwardsAttributesUnderTheRealmFlag)
{
    Reply(VQ_REQ_VALIDATE_USER, VQ_REPLY_ACCEPT);
    const Vq_AgentApi_ResourceContext_s context = VqContext("agent-a", "www", "/r", "GET");
    // The two realms differ only in the flag, so any difference between the two requests comes
    // from it.
    const Vq_AgentApi_Realm_s forwarding = VqRealm("dom", "realm-1", VQ_REALM_FLAG_FORWARD);
    const Vq_AgentApi_Realm_s plain = VqRealm("dom", "realm-1");
    // The zero in the middle shows that the blob is copied by length. A copy that stopped at a
    // terminator would send one byte, not three. The expected string is given its length of 3 for
    // the same reason.
    unsigned char blob[3] = {7, 0, 9};
    Vq_AgentApi_UserCredentials_s credentials = VqCredentials(2, "alice", "pw");
    strcpy(credentials.credentialText1, "t1");
    strcpy(credentials.credentialText2, "t2");
    credentials.blobLength = 3;
    credentials.blob = blob;
    // With the flag set, two of these three go out, in the caller's order. The middle one has
    // another id and is left out in both cases.
    Vq_AgentApi_Attribute_s callers[3] = {VqCallerAttribute(VQ_ATTR_FORWARDED, "first"),
                                          VqCallerAttribute(5, "never"),
                                          VqCallerAttribute(VQ_ATTR_FORWARDED, "second")};
    // The expected list is built from two parts because forwarded attributes are placed between
    // the realm id and the session id. Without forwarding, tail follows head directly.
    const std::vector<VqPinnedAttr> tail = {{VQ_ATTR_SESSION_ID, "sid"},
                                            {VQ_ATTR_SESSION_SPEC, "spec"},
                                            {VQ_ATTR_EXTRA_TEXT, "ex"},
                                            {VQ_ATTR_CODE, VqBigEndian32(2)},
                                            {VQ_ATTR_USER_NAME, "alice"},
                                            {VQ_ATTR_PASSWORD, "pw"},
                                            {VQ_ATTR_CREDENTIAL_TEXT1, "t1"},
                                            {VQ_ATTR_CREDENTIAL_TEXT2, "t2"},
                                            {VQ_ATTR_BLOB, std::string("\x07\x00\x09", 3)},
                                            {VQ_ATTR_PROFILING, "FALSE"}};
    std::vector<VqPinnedAttr> head = {{VQ_ATTR_CLIENT_ADDRESS, "1.2.3.4"},
                                      {VQ_ATTR_AGENT_NAME, "agent-a"},
                                      {VQ_ATTR_SERVER, "www"},
                                      {VQ_ATTR_RESOURCE, "/r"},
                                      {VQ_ATTR_ACTION, "GET"},
                                      {VQ_ATTR_REALM_ID, "realm-1"}};
    std::vector<VqPinnedAttr> forwarded = head;
    forwarded.push_back({VQ_ATTR_FORWARDED, "first"});
    forwarded.push_back({VQ_ATTR_FORWARDED, "second"});
    forwarded.insert(forwarded.end(), tail.begin(), tail.end());
    std::vector<VqPinnedAttr> notForwarded = head;
    notForwarded.insert(notForwarded.end(), tail.begin(), tail.end());
    struct Case {
        const char* what;
        const Vq_AgentApi_Realm_s* realm;
        const std::vector<VqPinnedAttr>* expected;
    } cases[] = {
        {"the realm flag forwards the 240 attributes", &forwarding, &forwarded},
        {"without the flag none", &plain, &notForwarded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vq_AgentApi_Session_s session = VqSession("sid", "spec");
        long count = 0;
        Vq_AgentApi_Attribute_s* list = nullptr;
        EXPECT_EQ(Vq_AgentApi_ValidateUser(Handle(), "1.2.3.4", &context, c.realm, &credentials, 3,
                                           callers, &session, &count, &list, "ex"),
                  1);
        EXPECT_EQ(LastRequestBytes(), VqPinnedRequest(VQ_REQ_VALIDATE_USER, *c.expected));
    }

    /* No context and no realm: the default name only, and no 240. */
    Vq_AgentApi_UserCredentials_s bare = VqCredentials(0, "bob", "");
    Vq_AgentApi_Session_s session = VqSession("", "");
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    EXPECT_EQ(Vq_AgentApi_ValidateUser(Handle(), nullptr, nullptr, nullptr, &bare, 3, callers,
                                       &session, &count, &list, nullptr),
              1);
    // This shows which empty values are still sent. The agent name, session id and session spec go
    // out as empty attributes and the code as four zero bytes, while the null address, null extra
    // text and empty password leave no attribute.
    EXPECT_EQ(LastRequestBytes(),
              VqPinnedRequest(VQ_REQ_VALIDATE_USER, {{VQ_ATTR_AGENT_NAME, ""},
                                                     {VQ_ATTR_SESSION_ID, ""},
                                                     {VQ_ATTR_SESSION_SPEC, ""},
                                                     {VQ_ATTR_CODE, std::string(4, '\0')},
                                                     {VQ_ATTR_USER_NAME, "bob"},
                                                     {VQ_ATTR_PROFILING, "FALSE"}}));
    // The calls above share these attributes, so they are released only after the last one.
    for (Vq_AgentApi_Attribute_s& attr : callers)
        VqReleaseCallerAttribute(attr);
}

// --- what comes back ----------------------------------------------------------

TEST_F(CredentialChecks, EachReplyAttributeClearsThePasswordFieldAndAReplacementRefillsIt)
{
    // Longer than the password field, to force a cut: 4095 characters are kept and the last byte
    // holds the terminator.
    const std::string big(5000, 'r');
    struct Case {
        const char* what;
        std::vector<VqTestReplyAttr> attrs;
        std::string password; /* the field afterwards */
        // The ids expected in the returned list. A 133 goes into the password field and is not
        // listed, so a reply of 133 and 999 lists only 999.
        std::vector<int> listed;
    } cases[] = {
        {"133 last", {VqReplyText(999, "x"), VqReplyText(133, "new-pw")}, "new-pw", {999}},
        {"133 then 999", {VqReplyText(133, "new-pw"), VqReplyText(999, "x")}, "", {999}},
        {"no attributes", {}, "caller-pw", {}},
        {"attributes without 133", {VqReplyText(999, "x")}, "", {999}},
        {"a 5,000-byte 133", {VqReplyText(133, big)}, big.substr(0, 4095), {}},
    };
    const Vq_AgentApi_ResourceContext_s context = VqContext("a", "s", "/r", "GET");
    for (const Case& c : cases) {
        // Both calls treat the password field alike, so the same table is run for each.
        for (int code : {VQ_REQ_VALIDATE_SERVICE_TOKEN, VQ_REQ_VALIDATE_USER}) {
            SCOPED_TRACE(testing::Message() << c.what << ", request " << code);
            Reply(code, VQ_REPLY_ACCEPT, c.attrs);
            // Built anew each time because the call rewrites the password. Reply attributes are
            // handled in order: in "133 then 999" the first stores "new-pw" and the second clears
            // it, while in "133 last" the clearing comes first and "new-pw" stays. With no
            // attributes, "caller-pw" survives.
            Vq_AgentApi_UserCredentials_s credentials = VqCredentials(1, "svc", "caller-pw");
            Vq_AgentApi_Session_s session = VqSession("sid", "spec");
            long count = 0;
            Vq_AgentApi_Attribute_s* list = nullptr;
            const int result =
                code == VQ_REQ_VALIDATE_USER
                    ? Vq_AgentApi_ValidateUser(Handle(), nullptr, &context, nullptr, &credentials,
                                               0, nullptr, &session, &count, &list, nullptr)
                    : Vq_AgentApi_ValidateServiceToken(Handle(), nullptr, &context, nullptr,
                                                       &credentials, &session, &count, &list,
                                                       nullptr);
            EXPECT_EQ(result, 1);
            EXPECT_EQ(std::string(credentials.password), c.password);
            EXPECT_EQ(credentials.password[sizeof credentials.password - 1], '\0');
            // An ASSERT, because the loop below indexes the list by the expected size and would
            // read past the end if fewer came back.
            ASSERT_EQ(count, static_cast<long>(c.listed.size()));
            for (size_t i = 0; i < c.listed.size(); ++i)
                EXPECT_EQ(list[i].id, c.listed[i]);
            Vq_AgentApi_FreeAttributes(count, list);
        }
    }
}

TEST_F(CredentialChecks, ServiceTokenListsEverythingAndHandsOverAnEmptyList)
{
    const Vq_AgentApi_ResourceContext_s context = VqContext("a", "s", "/r", "GET");
    Vq_AgentApi_UserCredentials_s credentials = VqCredentials(1, "svc", "pw");
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;

    /* Code 4 gives -1 and still hands the list over; session attributes are listed. */
    Reply(VQ_REQ_VALIDATE_SERVICE_TOKEN, VQ_REPLY_CODE_4,
          {VqReplyText(VQ_ATTR_SESSION_ID, "id-2"), VqReplyNumber(VQ_ATTR_CODE, 3)});
    Vq_AgentApi_Session_s session = VqSession("sid", "spec");
    EXPECT_EQ(Vq_AgentApi_ValidateServiceToken(Handle(), nullptr, &context, nullptr, &credentials,
                                               &session, &count, &list, nullptr),
              -1);
    // The session id and the code appear in the list as ordinary attributes. Service-token
    // validation copies neither into the session, which is zeroed instead.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0].id, VQ_ATTR_SESSION_ID);
    EXPECT_STREQ(list[0].value, "id-2");
    EXPECT_EQ(list[1].id, VQ_ATTR_CODE);
    EXPECT_TRUE(VqAllZero(&session, sizeof session));
    Vq_AgentApi_FreeAttributes(count, list);

    /* Only a replacement: count 0 and an allocated, empty list. */
    Reply(VQ_REQ_VALIDATE_SERVICE_TOKEN, VQ_REPLY_REJECT, {VqReplyText(133, "tok")});
    EXPECT_EQ(Vq_AgentApi_ValidateServiceToken(Handle(), nullptr, &context, nullptr, &credentials,
                                               &session, &count, &list, nullptr),
              2);
    EXPECT_EQ(count, 0);
    // A count of 0 does not mean there is nothing to free: the list is allocated all the same and
    // still has to be released.
    EXPECT_NE(list, nullptr);
    // The replacement is stored although the request was rejected, so the field may have changed
    // whatever the verdict.
    EXPECT_STREQ(credentials.password, "tok");
    Vq_AgentApi_FreeAttributes(count, list);

    // Like code 4 this gives -1, but here no list is handed over. A caller can't tell from -1
    // alone whether there is a list to free and has to look at the pointer.
    Reply(VQ_REQ_VALIDATE_SERVICE_TOKEN, 5);
    EXPECT_EQ(Vq_AgentApi_ValidateServiceToken(Handle(), nullptr, &context, nullptr, &credentials,
                                               &session, &count, &list, nullptr),
              -1);
    EXPECT_EQ(list, nullptr);
}

TEST_F(CredentialChecks, UserValidationFillsTheSessionAndRefusesWithCodeFour)
{
    const Vq_AgentApi_ResourceContext_s context = VqContext("a", "s", "/r", "GET");
    Vq_AgentApi_UserCredentials_s credentials = VqCredentials(1, "alice", "pw");
    // Maps the server's reply code to the call's result. Code 4 counts as a refusal here and gives
    // 2, whereas the service-token call turns the same code into -1.
    struct Case {
        int replyCode;
        int result;
    } cases[] = {{2, 1}, {3, 2}, {4, 2}, {5, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replyCode);
        // Two session attributes and one ordinary one. The first two end up in the session, as
        // "id-2" and 60, so only 300 is left for the list and the count is 1.
        Reply(VQ_REQ_VALIDATE_USER, c.replyCode,
              {VqReplyText(VQ_ATTR_SESSION_ID, "id-2"), VqReplyNumber(VQ_ATTR_IDLE_TIMEOUT, 60),
               VqReplyText(300, "listed")});
        Vq_AgentApi_Session_s session = VqSession("sid", "spec");
        long count = 0;
        Vq_AgentApi_Attribute_s* list = nullptr;
        EXPECT_EQ(Vq_AgentApi_ValidateUser(Handle(), nullptr, &context, nullptr, &credentials, 0,
                                           nullptr, &session, &count, &list, nullptr),
                  c.result);
        // A refusal fills the session and the list just as an acceptance does. Only the failing
        // code 5 drops the attributes, zeroes the session and leaves the list null.
        if (c.result > 0) {
            EXPECT_STREQ(session.sessionId, "id-2");
            EXPECT_EQ(session.idleTimeout, 60);
            ASSERT_EQ(count, 1);
            EXPECT_EQ(list[0].id, 300);
        } else {
            EXPECT_TRUE(VqAllZero(&session, sizeof session));
            EXPECT_EQ(list, nullptr);
        }
        Vq_AgentApi_FreeAttributes(count, list);
    }
}

TEST_F(CredentialChecks, MissingHandleAndRecords)
{
    Vq_AgentApi_UserCredentials_s credentials = VqCredentials(1, "alice", "pw");
    Vq_AgentApi_Session_s session = VqSession("sid", "spec");
    // Starts at 3 so that the check for 0 shows that even a call without a handle resets it.
    long count = 3;
    Vq_AgentApi_Attribute_s* list = nullptr;
    // A missing handle gives -3. With a handle present, missing credentials or a missing session
    // give -1.
    EXPECT_EQ(Vq_AgentApi_ValidateServiceToken(nullptr, nullptr, nullptr, nullptr, &credentials,
                                               &session, &count, &list, nullptr),
              -3);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Vq_AgentApi_ValidateUser(nullptr, nullptr, nullptr, nullptr, &credentials, 0, nullptr,
                                       &session, &count, &list, nullptr),
              -3);
    EXPECT_EQ(Vq_AgentApi_ValidateServiceToken(Handle(), nullptr, nullptr, nullptr, nullptr,
                                               &session, &count, &list, nullptr),
              -1);
    EXPECT_EQ(Vq_AgentApi_ValidateUser(Handle(), nullptr, nullptr, nullptr, &credentials, 0,
                                       nullptr, nullptr, &count, &list, nullptr),
              -1);
    // These calls fail before anything is sent, so the password and the session keep the caller's
    // values. An answered request would have changed them.
    EXPECT_STREQ(credentials.password, "pw");
    EXPECT_STREQ(session.sessionId, "sid");
    EXPECT_TRUE(Requests().empty());
}

// --- the policy model ----------------------------------------------------------

TEST_F(CredentialChecks, ModelChecksPasswordsAndHandsOutItsReplacement)
{
    // No Reply is set in this test, so the answers come from the users and sessions put into this
    // model.
    CVqTestPolicyModel& model = Server().Policy().Model();
    VqTestUser svc;
    svc.name = "svc";
    svc.password = "svc-pw";
    // An accepted check of svc sends this back in place of the password, and the client stores it
    // in the caller's password field.
    svc.passwordReplacement = "one-time-token";
    model.AddUser(svc);
    VqTestUser alice;
    alice.name = "alice";
    alice.password = "alice-pw";
    alice.realmId = "realm-1";
    model.AddUser(alice);
    // Issued for the same user and realm as the first row of the table below. Every row presents
    // its id and spec.
    const VqTestSession issued = model.IssueSession("alice", "realm-1");
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;

    Vq_AgentApi_UserCredentials_s credentials = VqCredentials(1, "svc", "svc-pw");
    Vq_AgentApi_Session_s session = VqSession("", "");
    EXPECT_EQ(Vq_AgentApi_ValidateServiceToken(Handle(), nullptr, nullptr, nullptr, &credentials,
                                               &session, &count, &list, nullptr),
              1);
    EXPECT_STREQ(credentials.password, "one-time-token");
    Vq_AgentApi_FreeAttributes(count, list);

    // Each refused row differs from the accepted one in a single value, the password, the user or
    // the realm, so a result of 2 can be put down to that value.
    struct Case {
        const char* what;
        const char* user;
        const char* password;
        const char* realm;
        int result;
    } cases[] = {
        {"right password", "alice", "alice-pw", "realm-1", 1},
        {"wrong password", "alice", "guess", "realm-1", 2},
        {"unknown user", "nobody", "alice-pw", "realm-1", 2},
        {"another realm", "alice", "alice-pw", "realm-2", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Vq_AgentApi_Realm_s realm = VqRealm("dom", c.realm);
        Vq_AgentApi_UserCredentials_s user = VqCredentials(1, c.user, c.password);
        // Refilled every round because the call writes to the session. The svc check above has
        // already changed it once.
        session = VqSession(issued.id.c_str(), issued.spec.c_str());
        EXPECT_EQ(Vq_AgentApi_ValidateUser(Handle(), nullptr, nullptr, &realm, &user, 0, nullptr,
                                           &session, &count, &list, nullptr),
                  c.result);
        if (c.result == 1) {
            EXPECT_EQ(session.sessionId, issued.id) << "alice's live session comes back";
            EXPECT_STREQ(user.password, "") << "a reply with attributes but no 133 clears it";
        }
        Vq_AgentApi_FreeAttributes(count, list);
    }
}
