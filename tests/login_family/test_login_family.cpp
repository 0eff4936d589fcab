// The login family against the test policy server: the exact request
// bytes of each form, the session and list it fills, the model's answers
// and the password change.

#include <string.h>

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <functional>
#include <string>
#include <vector>

#include "VqRequestRecords.h"
#include "VqRequestTesting.h"

namespace {

// The record is zeroed first, so fields that are not set here are empty strings. The agent name
// given here takes the place of the handle's default one.
Vq_AgentApi_ResourceContext_s Context()
{
    Vq_AgentApi_ResourceContext_s context;
    memset(&context, 0, sizeof context);
    strcpy(context.agentName, "agent-a");
    strcpy(context.server, "www");
    strcpy(context.resource, "/private/x");
    strcpy(context.action, "GET");
    return context;
}

// The flags are the point of this helper: with VQ_REALM_FLAG_FORWARD the caller's attributes
// numbered 240 are sent, without it they are held back.
Vq_AgentApi_Realm_s Realm(long flags)
{
    Vq_AgentApi_Realm_s realm;
    memset(&realm, 0, sizeof realm);
    strcpy(realm.realmId, "realm-1");
    strcpy(realm.realmName, "Employees");
    realm.realmFlags = flags;
    return realm;
}

// Zeroed first, so the code is 0, the extra texts are empty and there is no blob. The code is sent
// even when it is 0, as four zero bytes, while empty texts, an empty password and a missing blob
// add nothing to the request.
Vq_AgentApi_UserCredentials_s Credentials(const char* user, const char* password)
{
    Vq_AgentApi_UserCredentials_s credentials;
    memset(&credentials, 0, sizeof credentials);
    strcpy(credentials.userName, user);
    strcpy(credentials.password, password);
    return credentials;
}

Vq_AgentApi_Session_s Session(const char* id, const char* spec)
{
    Vq_AgentApi_Session_s session;
    // Filled with 0x5a and not with zeros, so that a test can tell a session the library has
    // cleared from one it has left alone, and a number that came from the reply from one that was
    // never written.
    memset(&session, 0x5a, sizeof session);
    strcpy(session.sessionId, id);
    strcpy(session.sessionSpec, spec);
    return session;
}

Vq_AgentApi_Attribute_s CallerAttribute(int64_t id, const char* value)
{
    Vq_AgentApi_Attribute_s attribute;
    memset(&attribute, 0, sizeof attribute);
    attribute.id = id;
    // Just the pointer is stored, so the text has to outlive the call; the tests pass literals.
    // The cast is needed because the same record type also serves for output lists.
    attribute.value = const_cast<char*>(value);
    attribute.valueLength = 99; /* not used: the text runs to its NUL */
    return attribute;
}

/* An output list, released at the end. */
struct OutList {
    // Start values that a call would not return, so that "set to 0 and null" and "not touched" can
    // be told apart.
    long count = -7;
    Vq_AgentApi_Attribute_s* list = reinterpret_cast<Vq_AgentApi_Attribute_s*>(8);
    ~OutList()
    {
        // The start value 8 is not a real address and must never reach the release function. A
        // null list is passed on.
        if (list != reinterpret_cast<Vq_AgentApi_Attribute_s*>(8))
            Vq_AgentApi_FreeAttributes(count, list);
    }
    bool Untouched() const
    {
        return count == -7 && list == reinterpret_cast<Vq_AgentApi_Attribute_s*>(8);
    }
};

/* A password-change message decoded by the test itself: its fields by id,
   after the version-1 MD5 has been checked. */
std::vector<std::pair<uint32_t, std::string>> DecodeMessage(const std::string& text)
{
    std::vector<unsigned char> bytes(text.size());
    // Returns a multiple of 3 that counts padding as zero bytes, and -1 for bad Base64. That is
    // why the true length is taken from the message header below, and why the test for fewer than
    // 32 bytes also covers a failed decode.
    const int decoded =
        EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    std::vector<std::pair<uint32_t, std::string>> fields;
    if (decoded < 32)
        return fields;
    // Numbers in the message are four bytes, highest first.
    auto word = [&](size_t at) {
        return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
               uint32_t(bytes[at + 2]) << 8 | uint32_t(bytes[at + 3]);
    };
    // The layout read here is a 16-byte MD5, then version at 16, kind at 20, total length at 24,
    // field count at 28, and the fields from 32 on.
    const uint32_t length = word(24);
    EXPECT_EQ(word(16), 1u) << "version 1 outside FIPS";
    EXPECT_EQ(word(20), 1u) << "the password change";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // The digest covers everything behind itself up to the stated length, which counts from the
    // start of the message. The Base64 padding is therefore left out.
    EVP_Digest(bytes.data() + 16, length - 16, digest, &digestLength, EVP_md5(), nullptr);
    EXPECT_EQ(memcmp(digest, bytes.data(), 16), 0);
    size_t at = 32;
    // The second condition stops the loop when the field count promises more than the length
    // holds.
    for (uint32_t i = 0; i < word(28) && at + 8 <= length; ++i) {
        const uint32_t size = word(at + 4);
        fields.emplace_back(word(at),
                            std::string(reinterpret_cast<const char*>(&bytes[at + 8]), size));
        // A field is its id, its size and its bytes, with no padding between fields. The first
        // one, id 3 with "old-pw", starts at 32 and takes 8 + 6 bytes, so the next one starts at
        // 46.
        at += 8 + size;
    }
    return fields;
}

// Adds nothing to the base fixture, which supplies the handle, the test server, the scripted
// replies and the recorded requests; the class gives these tests their own name.
class LoginFamily : public VqRequestTest {};

} // namespace

// --- what is sent -----------------------------------------------------------------

TEST_F(LoginFamily, LoginBytesFollowTheAttributeOrder)
{
    // A rejection is enough here, since the test is about the request. Reply code and result
    // differ: a reject comes back from the call as 2.
    Reply(VQ_REQ_LOGIN, VQ_REPLY_REJECT);
    const Vq_AgentApi_ResourceContext_s context = Context();
    const Vq_AgentApi_Realm_s flagged = Realm(VQ_REALM_FLAG_FORWARD);
    // The zero at the front shows that the blob is sent by its length and not as text up to the
    // first NUL.
    unsigned char blob[3] = {0, 1, 0xff};
    Vq_AgentApi_UserCredentials_s full = Credentials("alice", "pw");
    // Four different bytes make the byte order visible: the request must hold 1, 2, 3, 4, highest
    // first.
    full.credentialCode = 0x01020304;
    strcpy(full.credentialText1, "t1");
    strcpy(full.credentialText2, "t2");
    full.blob = blob;
    full.blobLength = 3;
    // Given out of order on purpose. The request has both 240s first, in the order they were
    // passed, then 253; 300 is not an attribute a caller may send and is dropped.
    const Vq_AgentApi_Attribute_s attrs[] = {CallerAttribute(253, "c"), CallerAttribute(240, "a"),
                                             CallerAttribute(300, "never"),
                                             CallerAttribute(240, "b")};
    Vq_AgentApi_Session_s session = Session("sid", "spec");
    OutList out;
    ASSERT_EQ(Vq_AgentApi_LoginAdv(Handle(), "10.0.0.1", &context, &flagged, &full, 4, attrs,
                                   &session, &out.count, &out.list, "extra", nullptr),
              2);
    // The comparison is of whole requests, so an attribute that is present but in the wrong place
    // fails as well.
    EXPECT_EQ(LastRequestBytes(),
              VqPinnedRequest(VQ_REQ_LOGIN, {{VQ_ATTR_CLIENT_ADDRESS, "10.0.0.1"},
                                             {VQ_ATTR_EXTRA_TEXT, "extra"},
                                             {VQ_ATTR_AGENT_NAME, "agent-a"},
                                             {VQ_ATTR_SERVER, "www"},
                                             {VQ_ATTR_RESOURCE, "/private/x"},
                                             {VQ_ATTR_ACTION, "GET"},
                                             {VQ_ATTR_REALM_ID, "realm-1"},
                                             {240, "a"},
                                             {240, "b"},
                                             {253, "c"},
                                             {VQ_ATTR_SESSION_ID, "sid"},
                                             {VQ_ATTR_SESSION_SPEC, "spec"},
                                             {VQ_ATTR_CODE, std::string("\1\2\3\4", 4)},
                                             {VQ_ATTR_USER_NAME, "alice"},
                                             {VQ_ATTR_PASSWORD, "pw"},
                                             {VQ_ATTR_CREDENTIAL_TEXT1, "t1"},
                                             {VQ_ATTR_CREDENTIAL_TEXT2, "t2"},
                                             {VQ_ATTR_BLOB, std::string("\0\1\xff", 3)},
                                             {VQ_ATTR_PROFILING, "FALSE"}}));
    // A reply without attributes still sets both outputs, to 0 and null, in place of the start
    // values.
    EXPECT_EQ(out.count, 0);
    EXPECT_EQ(out.list, nullptr);
}

TEST_F(LoginFamily, EachFormSendsItsOwnAttributes)
{
    const Vq_AgentApi_ResourceContext_s context = Context();
    const Vq_AgentApi_Realm_s flagged = Realm(VQ_REALM_FLAG_FORWARD);
    const Vq_AgentApi_Realm_s plain = Realm(0);
    const Vq_AgentApi_UserCredentials_s user = Credentials("bob", "");
    const Vq_AgentApi_Attribute_s attrs[] = {CallerAttribute(253, "c"), CallerAttribute(240, "a")};
    // Built by count, because a literal made of zeros would end at its first character.
    const std::string code0(4, '\0');
    // Used when a call brings no agent name of its own: a login without a context, or a service
    // login without a name.
    ASSERT_EQ(Vq_AgentApi_SetDefaultAgentId("default-agent", Handle()), 0);
    // All three request codes used by the cases are accepted, so that the loop can expect 1
    // throughout.
    for (int code : {VQ_REQ_LOGIN, VQ_REQ_LOGIN_WITH_SESSION, VQ_REQ_VERIFY_CREDENTIALS})
        Reply(code, VQ_REPLY_ACCEPT);

    // The expected lists use the plain numbers, which pins the values behind the names: 208 is the
    // client address, 221 the extra text, 200 the agent name, 217 the server, 201 the resource,
    // 202 the action, 204 the realm id, 205 and 209 the session id and spec, 212 the code, 210 the
    // user name and 134 the profiling mark.
    struct Case {
        const char* what;
        std::function<int(Vq_AgentApi_Session_s&, OutList&)> call;
        int code;
        std::vector<VqPinnedAttr> expected;
    } cases[] = {
        {"no realm: no 204 and no 240, but 253",
         [&](Vq_AgentApi_Session_s& s, OutList& o) {
             // The null address and null extra text leave out 208 and 221 altogether. Holding back
             // 240 depends on the realm's flag, so having no realm counts as not flagged, while
             // 253 does not depend on it.
             return Vq_AgentApi_LoginAdv(Handle(), nullptr, &context, nullptr, &user, 2, attrs, &s,
                                         &o.count, &o.list, nullptr, nullptr);
         },
         VQ_REQ_LOGIN,
         {{200, "agent-a"},
          {217, "www"},
          {201, "/private/x"},
          {202, "GET"},
          {253, "c"},
          {205, "sid"},
          {209, "spec"},
          {212, code0},
          {210, "bob"},
          {134, "FALSE"}}},
        {"a realm without the flag forwards no 240",
         [&](Vq_AgentApi_Session_s& s, OutList& o) {
             // Without a context the server, resource and action are left out, not sent empty, and
             // the agent name comes from the handle.
             return Vq_AgentApi_LoginAdv(Handle(), nullptr, nullptr, &plain, &user, 2, attrs, &s,
                                         &o.count, &o.list, nullptr, nullptr);
         },
         VQ_REQ_LOGIN,
         {{200, "default-agent"},
          {204, "realm-1"},
          {253, "c"},
          {205, "sid"},
          {209, "spec"},
          {212, code0},
          {210, "bob"},
          {134, "FALSE"}}},
        {"the plain login takes no attributes and no extra text",
         [&](Vq_AgentApi_Session_s& s, OutList& o) {
             // An empty address is not the same as a null one: "" is sent as an empty 208, whereas
             // null sends none.
             return Vq_AgentApi_Login(Handle(), "", &context, &flagged, &user, &s, &o.count,
                                      &o.list);
         },
         VQ_REQ_LOGIN,
         {{208, ""},
          {200, "agent-a"},
          {217, "www"},
          {201, "/private/x"},
          {202, "GET"},
          {204, "realm-1"},
          {205, "sid"},
          {209, "spec"},
          {212, code0},
          {210, "bob"},
          {134, "FALSE"}}},
        {"with session: only the flagged 240, never 253, 139 or 223",
         [&](Vq_AgentApi_Session_s& s, OutList& o) {
             // The same two caller attributes as in the first case, but this request has its own
             // code and takes 240 alone.
             return Vq_AgentApi_LoginWithSession(Handle(), nullptr, &context, &flagged, &user, 2,
                                                 attrs, &s, &o.count, &o.list, "x");
         },
         VQ_REQ_LOGIN_WITH_SESSION,
         {{221, "x"},
          {200, "agent-a"},
          {217, "www"},
          {201, "/private/x"},
          {202, "GET"},
          {204, "realm-1"},
          {240, "a"},
          {205, "sid"},
          {209, "spec"},
          {212, code0},
          {210, "bob"},
          {134, "FALSE"}}},
        {"service login with empty texts: no 139, 223; empty context fields",
         [&](Vq_AgentApi_Session_s& s, OutList& o) {
             // Unlike a login without a context, the service login does send server, resource and
             // action, as empty texts. Its own two texts follow the opposite rule and are left out
             // when empty.
             return Vq_ServiceApi_Login(Handle(), nullptr, "", "", nullptr, &user, &s, &o.count,
                                        &o.list, nullptr, nullptr);
         },
         VQ_REQ_LOGIN,
         {{200, "default-agent"},
          {217, ""},
          {201, ""},
          {202, ""},
          {205, "sid"},
          {209, "spec"},
          {212, code0},
          {210, "bob"},
          {134, "FALSE"}}},
        {"service login with its texts and agent name",
         [&](Vq_AgentApi_Session_s& s, OutList& o) {
             // With values given, the two texts go in as 139 and 223, between the context and the
             // session, and the name passed here wins over the handle's default.
             return Vq_ServiceApi_Login(Handle(), nullptr, "s1", "s2", "svc", &user, &s, &o.count,
                                        &o.list, "e", nullptr);
         },
         VQ_REQ_LOGIN,
         {{221, "e"},
          {200, "svc"},
          {217, ""},
          {201, ""},
          {202, ""},
          {139, "s1"},
          {223, "s2"},
          {205, "sid"},
          {209, "spec"},
          {212, code0},
          {210, "bob"},
          {134, "FALSE"}}},
        {"the credential check: no session, no caller attributes",
         [&](Vq_AgentApi_Session_s&, OutList& o) {
             // The session argument is ignored because this call has none; 205 and 209 are
             // accordingly missing from the request.
             return Vq_AgentApi_VerifyCredentials(Handle(), "1.2.3.4", &context, &flagged, &user,
                                                  &o.count, &o.list, "x", nullptr);
         },
         VQ_REQ_VERIFY_CREDENTIALS,
         {{208, "1.2.3.4"},
          {221, "x"},
          {200, "agent-a"},
          {217, "www"},
          {201, "/private/x"},
          {202, "GET"},
          {204, "realm-1"},
          {212, code0},
          {210, "bob"},
          {134, "FALSE"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New for each case, because a call may write to the session and the next request must
        // again carry "sid" and "spec".
        Vq_AgentApi_Session_s session = Session("sid", "spec");
        OutList out;
        EXPECT_EQ(c.call(session, out), 1);
        EXPECT_EQ(LastRequestBytes(), VqPinnedRequest(c.code, c.expected));
    }
}

// --- what comes back ----------------------------------------------------------

TEST_F(LoginFamily, ReplyFillsTheSessionAndListsTheRest)
{
    // Session attributes and others are mixed on purpose: the library has to sort them, moving the
    // former into the session's fields and keeping the latter, 300 and 301, in the list in the
    // order they arrived.
    Reply(VQ_REQ_LOGIN, VQ_REPLY_ACCEPT,
          {VqReplyNumber(212, 7), VqReplyNumber(225, 600),
           VqReplyText(300, "dept=sales", 1, -1, "dept"), VqReplyNumber(226, 3600),
           VqReplyNumber(153, 5), VqReplyNumber(154, 1000), VqReplyNumber(155, 1001),
           VqReplyText(205, "new-session"), VqReplyText(209, "renewed-session-spec"), VqReplyText(301, "")});
    const Vq_AgentApi_UserCredentials_s user = Credentials("alice", "pw");
    // Its numbers start as 0x5a bytes and its texts as old values, so each check below can succeed
    // only with what the reply brought.
    Vq_AgentApi_Session_s session = Session("old", "old spec");
    OutList out;
    ASSERT_EQ(Vq_AgentApi_Login(Handle(), nullptr, nullptr, nullptr, &user, &session, &out.count,
                                &out.list),
              1);
    EXPECT_EQ(session.sessionCode, 7);
    EXPECT_EQ(session.idleTimeout, 600);
    EXPECT_EQ(session.maxTimeout, 3600);
    EXPECT_EQ(session.sessionValue, 5);
    EXPECT_EQ(session.authTime, 1000);
    EXPECT_EQ(session.lastAccessTime, 1001);
    EXPECT_STREQ(session.sessionId, "new-session");
    EXPECT_STREQ(session.sessionSpec, "renewed-session-spec");
    // Ten attributes came in; the eight that belong to the session are not listed a second time.
    ASSERT_EQ(out.count, 2);
    EXPECT_EQ(out.list[0].id, 300);
    EXPECT_EQ(out.list[0].number2, 1);
    EXPECT_EQ(out.list[0].number3, -1);
    EXPECT_STREQ(out.list[0].text, "dept");
    EXPECT_STREQ(out.list[0].value, "dept=sales");
    EXPECT_EQ(out.list[1].id, 301);
    EXPECT_EQ(out.list[1].valueLength, 0);
    // An empty value is a valid empty string, not a null pointer, so callers can read it without a
    // test.
    EXPECT_STREQ(out.list[1].value, "");
}

TEST_F(LoginFamily, RepliesMapToResultsAndFailuresClearTheSession)
{
    // The result is one less than the reply code for 2, 3 and 4. A code outside these, or a reply
    // that cannot be read in full, gives -1.
    struct Case {
        const char* what;
        int replyCode;
        VqTestReplyFault fault;
        int result;
    } cases[] = {
        {"accepted", 2, VqTestReplyFault::None, 1},
        {"rejected", 3, VqTestReplyFault::None, 2},
        {"password to change", 4, VqTestReplyFault::None, 3},
        {"unaccepted code", 5, VqTestReplyFault::None, -1},
        {"count too high", 2, VqTestReplyFault::CountTooHigh, -1},
        {"cut attribute", 2, VqTestReplyFault::CutAttribute, -1},
        {"short number", 2, VqTestReplyFault::ShortNumber, -1},
    };
    const Vq_AgentApi_UserCredentials_s user = Credentials("alice", "pw");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The number sits between the texts, so a good reply yields a list of 3 and an idle
        // timeout of 9. In the faulty replies some attributes may already have been read before
        // the fault shows, and these must not reach the caller.
        Reply(VQ_REQ_LOGIN, c.replyCode,
              {VqReplyText(300, "a"), VqReplyText(301, "b"), VqReplyNumber(225, 9),
               VqReplyText(302, "c")},
              c.fault);
        Vq_AgentApi_Session_s session = Session("sid", "spec");
        OutList out;
        EXPECT_EQ(Vq_AgentApi_LoginEx(Handle(), nullptr, nullptr, nullptr, &user, &session,
                                      &out.count, &out.list, nullptr, nullptr),
                  c.result);
        // The list is also filled for a rejection and for a password that has to be changed, not
        // just for an accepted login.
        if (c.result > 0) {
            EXPECT_EQ(out.count, 3);
            EXPECT_EQ(session.idleTimeout, 9);
        } else {
            EXPECT_EQ(out.count, 0);
            EXPECT_EQ(out.list, nullptr);
            // The full clearing of the session is compared for the unaccepted code alone; for the
            // malformed replies the test looks at the result and the list.
            if (c.fault == VqTestReplyFault::None) {
                EXPECT_TRUE(VqAllZero(&session, sizeof session));
            }
        }
    }
}

TEST_F(LoginFamily, TimeOutGivesMinusTwoWithAClearedSession)
{
    // The server stays silent, so the call has to run into its time limit. It returns -2, which a
    // caller can tell from the -1 of a bad reply.
    Server().SetDropReplies(true);
    const Vq_AgentApi_UserCredentials_s user = Credentials("alice", "pw");
    Vq_AgentApi_Session_s session = Session("sid", "spec");
    OutList out;
    EXPECT_EQ(Vq_AgentApi_LoginWithSession(Handle(), nullptr, nullptr, nullptr, &user, 0, nullptr,
                                           &session, &out.count, &out.list, nullptr),
              -2);
    // This form was given an existing session, and a time-out wipes that too: a caller who wants
    // to try again with it has to keep a copy.
    EXPECT_TRUE(VqAllZero(&session, sizeof session));
    EXPECT_EQ(out.count, 0);
    EXPECT_EQ(out.list, nullptr);
}

TEST_F(LoginFamily, MissingHandleAndRecords)
{
    const Vq_AgentApi_UserCredentials_s user = Credentials("alice", "pw");
    Vq_AgentApi_Session_s session = Session("sid", "spec");
    OutList login;
    EXPECT_EQ(Vq_AgentApi_Login(nullptr, nullptr, nullptr, nullptr, &user, &session, &login.count,
                                &login.list),
              -3);
    EXPECT_TRUE(login.Untouched()) << "the login leaves count and list alone without a handle";
    EXPECT_STREQ(session.sessionId, "sid");
    OutList check;
    EXPECT_EQ(Vq_AgentApi_VerifyCredentials(nullptr, nullptr, nullptr, nullptr, &user, &check.count,
                                            &check.list, nullptr, nullptr),
              -3);
    // The credential check differs from the login here: it sets the outputs to 0 and null before
    // it looks at the handle.
    EXPECT_EQ(check.count, 0);
    EXPECT_EQ(check.list, nullptr);
    /* The handle is tested first, whatever else is missing. */
    OutList change;
    // The credentials are missing as well, which would give -1; getting -3 shows which test comes
    // first.
    EXPECT_EQ(Vq_AgentApi_ChangePassword(nullptr, nullptr, "new", nullptr, nullptr, nullptr,
                                         nullptr, &session, &change.count, &change.list),
              -3);
    EXPECT_TRUE(change.Untouched());

    OutList none;
    EXPECT_EQ(Vq_AgentApi_Login(Handle(), nullptr, nullptr, nullptr, nullptr, &session, &none.count,
                                &none.list),
              -1);
    EXPECT_EQ(Vq_AgentApi_Login(Handle(), nullptr, nullptr, nullptr, &user, nullptr, &none.count,
                                &none.list),
              -1);
    EXPECT_EQ(Vq_AgentApi_VerifyCredentials(Handle(), nullptr, nullptr, nullptr, nullptr,
                                            &none.count, &none.list, nullptr, nullptr),
              -1);
    EXPECT_EQ(Vq_AgentApi_ChangePassword(Handle(), nullptr, "new", nullptr, nullptr, nullptr,
                                         nullptr, &session, &none.count, &none.list),
              -1);
    // A name of 256 characters is refused as a whole and not cut to fit.
    const std::string longName(256, 'n');
    EXPECT_EQ(Vq_ServiceApi_Login(Handle(), nullptr, nullptr, nullptr, longName.c_str(), &user,
                                  &session, &none.count, &none.list, nullptr, nullptr),
              -1);
    // Covers every call in this test: a refusal happens before anything is sent.
    EXPECT_TRUE(Requests().empty());
}

TEST_F(LoginFamily, CredentialCheckStoresOrDropsItsCode)
{
    // Reply code 4 maps to result 3, and the negative number shows that the code keeps its sign on
    // the way to the caller.
    Reply(VQ_REQ_VERIFY_CREDENTIALS, VQ_REPLY_CODE_4,
          {VqReplyNumber(212, -9), VqReplyText(300, "x")});
    const Vq_AgentApi_UserCredentials_s user = Credentials("alice", "pw");
    int32_t code = 0;
    OutList kept;
    EXPECT_EQ(Vq_AgentApi_VerifyCredentials(Handle(), nullptr, nullptr, nullptr, &user, &kept.count,
                                            &kept.list, nullptr, &code),
              3);
    EXPECT_EQ(code, -9);
    ASSERT_EQ(kept.count, 1);
    EXPECT_EQ(kept.list[0].id, 300);
    OutList dropped;
    EXPECT_EQ(Vq_AgentApi_VerifyCredentials(Handle(), nullptr, nullptr, nullptr, &user,
                                            &dropped.count, &dropped.list, nullptr, nullptr),
              3);
    ASSERT_EQ(dropped.count, 1) << "212 is neither stored nor listed";
    EXPECT_EQ(dropped.list[0].id, 300);
}

// --- the password change and the policy model -------------------------------------

TEST_F(LoginFamily, PasswordChangeSendsTheMessageInThePassword)
{
    Reply(VQ_REQ_LOGIN, VQ_REPLY_ACCEPT);
    Vq_AgentApi_UserCredentials_s user = Credentials("alice", "old-pw");
    strcpy(user.credentialText1, "t1");
    Vq_AgentApi_Session_s session = Session("sid", "spec");
    // Shared by the three calls, which works because the scripted reply has no attributes and the
    // list stays null. If the reply is given some, this has to move into the loop, or the earlier
    // lists are lost without being released.
    OutList out;
    // Field 3 is the old password, 4 the new one and 6 the optional text. A null new password
    // leaves field 4 out, while an empty one sends it with size 0, so the two are different
    // requests.
    struct Case {
        const char* newPassword;
        const char* optionalText;
        std::vector<std::pair<uint32_t, std::string>> fields;
    } cases[] = {
        {nullptr, nullptr, {{3, "old-pw"}}},
        {"new-pw", "why", {{3, "old-pw"}, {4, "new-pw"}, {6, "why"}}},
        {"", nullptr, {{3, "old-pw"}, {4, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.size());
        ASSERT_EQ(Vq_AgentApi_ChangePassword(Handle(), nullptr, c.newPassword, c.optionalText,
                                             nullptr, nullptr, &user, &session, &out.count,
                                             &out.list),
                  1);
        // Kept in a local variable because sent refers into it.
        const std::vector<VqTestRequest> requests = Requests();
        ASSERT_FALSE(requests.empty());
        const VqTestRequest& sent = requests.back();
        // There is no request code for a password change: it travels as a login whose password
        // attribute holds the encoded message, next to the other credentials, which are sent
        // unchanged.
        ASSERT_EQ(sent.code, VQ_REQ_LOGIN);
        ASSERT_NE(sent.Find(VQ_ATTR_PASSWORD), nullptr);
        EXPECT_EQ(DecodeMessage(*sent.Find(VQ_ATTR_PASSWORD)), c.fields);
        ASSERT_NE(sent.Find(VQ_ATTR_CREDENTIAL_TEXT1), nullptr);
        EXPECT_EQ(*sent.Find(VQ_ATTR_CREDENTIAL_TEXT1), "t1");
    }
    EXPECT_STREQ(user.password, "old-pw") << "the caller's credentials are not changed";
}

TEST_F(LoginFamily, PasswordChangeThatCannotBeWrittenSendsNothing)
{
    Reply(VQ_REQ_LOGIN, VQ_REPLY_ACCEPT);
    const Vq_AgentApi_UserCredentials_s user = Credentials("alice", "old-pw");
    Vq_AgentApi_Session_s session = Session("sid", "spec");
    OutList out;
    // The message would need 32 bytes of header, 8 + 6 for the old password and 8 + 1000 for the
    // new one: 1054, more than its 1,024.
    const std::string tooLong(1000, 'n');
    EXPECT_EQ(Vq_AgentApi_ChangePasswordEx(Handle(), nullptr, tooLong.c_str(), nullptr, nullptr,
                                           nullptr, &user, &session, &out.count, &out.list, nullptr,
                                           nullptr),
              -1);
    /* Fits the message's 1,024 bytes but not the Base64 text's buffer. */
    const std::string fitsTheMessage(900, 'n');
    // 32 + 14 + 908 = 954 bytes fit the message, but Base64 makes 1272 characters of them. Both
    // steps have to check their own limit.
    EXPECT_EQ(Vq_AgentApi_ChangePasswordEx(Handle(), nullptr, fitsTheMessage.c_str(), nullptr,
                                           nullptr, nullptr, &user, &session, &out.count, &out.list,
                                           nullptr, nullptr),
              -1);
    EXPECT_TRUE(Requests().empty()) << "never a plain login in its place";
}

TEST_F(LoginFamily, ModelChecksPasswordsIssuesSessionsAndChangesPasswords)
{
    // No reply is scripted in this test, so the answers come from the server's policy model and
    // the users added to it.
    VqTestUser alice;
    alice.name = "alice";
    alice.password = "right";
    alice.attributes = {{300, "dept=sales"}};
    Server().Policy().Model().AddUser(alice);
    VqTestUser bob;
    bob.name = "bob";
    bob.password = "temporary";
    bob.mustChangePassword = true;
    Server().Policy().Model().AddUser(bob);

    Vq_AgentApi_Session_s session = Session("", "");
    // Each call gets its own list, because the model may return attributes and a reused list would
    // drop the earlier one without releasing it.
    OutList wrong;
    const Vq_AgentApi_UserCredentials_s aliceWrong = Credentials("alice", "wrong");
    EXPECT_EQ(Vq_AgentApi_Login(Handle(), nullptr, nullptr, nullptr, &aliceWrong, &session,
                                &wrong.count, &wrong.list),
              2);
    const Vq_AgentApi_UserCredentials_s aliceRight = Credentials("alice", "right");
    OutList right;
    ASSERT_EQ(Vq_AgentApi_Login(Handle(), nullptr, nullptr, nullptr, &aliceRight, &session,
                                &right.count, &right.list),
              1);
    // The session started with empty texts, so the id must have been issued by the model, which is
    // then asked whether it knows it.
    EXPECT_EQ(strlen(session.sessionId), 32u);
    EXPECT_EQ(session.sessionCode, 1);
    ASSERT_EQ(right.count, 1);
    EXPECT_STREQ(right.list[0].value, "dept=sales");
    VqTestSession issued;
    EXPECT_TRUE(Server().Policy().Model().FindSession(session.sessionId, issued));

    /* The login with a session keeps it. */
    const std::string first = session.sessionId;
    OutList again;
    ASSERT_EQ(Vq_AgentApi_LoginWithSession(Handle(), nullptr, nullptr, nullptr, &aliceRight, 0,
                                           nullptr, &session, &again.count, &again.list, nullptr),
              1);
    EXPECT_EQ(session.sessionId, first);

    int32_t code = 0;
    OutList check;
    EXPECT_EQ(Vq_AgentApi_VerifyCredentials(Handle(), nullptr, nullptr, nullptr, &aliceRight,
                                            &check.count, &check.list, nullptr, &code),
              1);
    EXPECT_EQ(code, 1);

    const Vq_AgentApi_UserCredentials_s bobOld = Credentials("bob", "temporary");
    OutList mustChange;
    // The password is right, yet the result is 3 and not 1: bob must choose a new one first.
    EXPECT_EQ(Vq_AgentApi_Login(Handle(), nullptr, nullptr, nullptr, &bobOld, &session,
                                &mustChange.count, &mustChange.list),
              3);
    OutList changed;
    // The credentials still carry the old password, which the model checks before it takes over
    // "chosen".
    EXPECT_EQ(Vq_AgentApi_ChangePassword(Handle(), nullptr, "chosen", nullptr, nullptr, nullptr,
                                         &bobOld, &session, &changed.count, &changed.list),
              1);
    const Vq_AgentApi_UserCredentials_s bobNew = Credentials("bob", "chosen");
    OutList next;
    EXPECT_EQ(Vq_AgentApi_Login(Handle(), nullptr, nullptr, nullptr, &bobNew, &session, &next.count,
                                &next.list),
              1)
        << "the changed password holds for the next login";
    OutList stale;
    // The old password is now simply wrong, so the result is 2, no longer the 3 that asked for a
    // change.
    EXPECT_EQ(Vq_AgentApi_Login(Handle(), nullptr, nullptr, nullptr, &bobOld, &session,
                                &stale.count, &stale.list),
              2);
}
