// Audit and the attribute update against the test policy server: the
// exact request bytes (the attribute update's profiling flag behind its
// header's count), the reply handling and the model's answers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VqRequestRecords.h"
#include "VqRequestTesting.h"

namespace {

// Calls the audit and attribute-update entry points and compares the raw request, the result, the
// session and the returned list. The request and reply tests script the server's answer with
// Reply(), while the last test leaves it to the policy model, which is given a user and a session
// first. The two operations treat the caller's records differently: audit sends the domain id and
// writes the session, whereas the attribute update sends only the realm id, leaves the session
// alone and returns a list that the caller frees.
class AuditRequests : public VqRequestTest {};

/* One request attribute's bytes, as they follow a header. */
std::string AttributeBytes(int id, const std::string& value)
{
    // The id and the value's length go first as four big-endian bytes each, then the value without
    // a terminator: "FALSE" takes 4 + 4 + 5 = 13 bytes.
    return VqBigEndian32(static_cast<uint32_t>(id)) +
           VqBigEndian32(static_cast<uint32_t>(value.size())) + value;
}

} // namespace

// --- what is sent -----------------------------------------------------------------

TEST_F(AuditRequests, AuditSendsDomainAndRealmAlsoWhenEmpty)
{
    // This one scripted reply answers all three audits below.
    Reply(VQ_REQ_AUDIT, VQ_REPLY_ACCEPT);
    const Vq_AgentApi_ResourceContext_s context = VqContext("agent-a", "www", "/r", "GET");
    const Vq_AgentApi_Realm_s empty = VqRealm("", "");
    const Vq_AgentApi_Realm_s realm = VqRealm("dom", "realm-1");
    Vq_AgentApi_Session_s session = VqSession("sid", "spec", 3);
    // The empty domain and realm still go out as attributes of length zero, while the null client
    // address and extra text are left out altogether. The session code 3 is not sent either.
    EXPECT_EQ(Vq_AgentApi_Audit(Handle(), nullptr, nullptr, &context, &empty, &session), 1);
    EXPECT_EQ(LastRequestBytes(), VqPinnedRequest(VQ_REQ_AUDIT, {{VQ_ATTR_AGENT_NAME, "agent-a"},
                                                                 {VQ_ATTR_SERVER, "www"},
                                                                 {VQ_ATTR_RESOURCE, "/r"},
                                                                 {VQ_ATTR_ACTION, "GET"},
                                                                 {VQ_ATTR_DOMAIN_ID, ""},
                                                                 {VQ_ATTR_REALM_ID, ""},
                                                                 {VQ_ATTR_SESSION_ID, "sid"},
                                                                 {VQ_ATTR_SESSION_SPEC, "spec"},
                                                                 {VQ_ATTR_PROFILING, "FALSE"}}));

    /* Both forms take the extra text and send the same packet. */
    session = VqSession("sid", "spec", 3);
    EXPECT_EQ(Vq_AgentApi_Audit(Handle(), "1.2.3.4", "ex", &context, &realm, &session), 1);
    const std::string plain = LastRequestBytes();
    // The audit before this one may have changed the session from its reply, so it is rebuilt;
    // otherwise the two packets could differ for a reason unrelated to the form called.
    session = VqSession("sid", "spec", 3);
    EXPECT_EQ(Vq_AgentApi_AuditEx(Handle(), "1.2.3.4", "ex", &context, &realm, &session, nullptr),
              1);
    EXPECT_EQ(LastRequestBytes(), plain);
    EXPECT_EQ(plain, VqPinnedRequest(VQ_REQ_AUDIT, {{VQ_ATTR_CLIENT_ADDRESS, "1.2.3.4"},
                                                    {VQ_ATTR_EXTRA_TEXT, "ex"},
                                                    {VQ_ATTR_AGENT_NAME, "agent-a"},
                                                    {VQ_ATTR_SERVER, "www"},
                                                    {VQ_ATTR_RESOURCE, "/r"},
                                                    {VQ_ATTR_ACTION, "GET"},
                                                    {VQ_ATTR_DOMAIN_ID, "dom"},
                                                    {VQ_ATTR_REALM_ID, "realm-1"},
                                                    {VQ_ATTR_SESSION_ID, "sid"},
                                                    {VQ_ATTR_SESSION_SPEC, "spec"},
                                                    {VQ_ATTR_PROFILING, "FALSE"}}));
}

TEST_F(AuditRequests, AttributeUpdateSendsItsProfilingFlagBehindTheHeadersCount)
{
    Reply(VQ_REQ_UPDATE_ATTRIBUTES, VQ_REPLY_ACCEPT);
    const Vq_AgentApi_ResourceContext_s context = VqContext("agent-a", "www", "/r", "GET");
    const Vq_AgentApi_Realm_s realm = VqRealm("dom", "realm-1");
    const Vq_AgentApi_Session_s session = VqSession("sid", "spec");
    // Of each entry only the name (the last argument) reaches the wire. The ids 5 and 240 and the
    // values "not sent" and "x" do not appear in the expected bytes.
    Vq_AgentApi_Attribute_s asked[3] = {VqCallerAttribute(5, "not sent", "a"),
                                        VqCallerAttribute(0, "", "b"),
                                        VqCallerAttribute(240, "x", "c")};
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    // There is no domain id in this list, although the realm passed in has one; that is a
    // difference from the audit packet.
    const std::vector<VqPinnedAttr> common = {
        {VQ_ATTR_AGENT_NAME, "agent-a"}, {VQ_ATTR_SERVER, "www"},       {VQ_ATTR_RESOURCE, "/r"},
        {VQ_ATTR_ACTION, "GET"},         {VQ_ATTR_REALM_ID, "realm-1"}, {VQ_ATTR_SESSION_ID, "sid"},
        {VQ_ATTR_SESSION_SPEC, "spec"}};

    /* Nothing asked: the header counts the seven, the packet holds eight. */
    EXPECT_EQ(Vq_AgentApi_UpdateAttributes(Handle(), nullptr, nullptr, &context, &realm, &session,
                                           0, asked, &count, &list),
              1);
    // The flag is appended as raw bytes because putting it in the list would raise the header's
    // count to eight. The array passed here is not null, but with a count of 0 none of its names
    // is sent.
    EXPECT_EQ(LastRequestBytes(), VqPinnedRequest(VQ_REQ_UPDATE_ATTRIBUTES, common) +
                                      AttributeBytes(VQ_ATTR_PROFILING, "FALSE"));

    // The flag is sent either way; this only turns its value from FALSE to TRUE.
    ASSERT_EQ(Vq_AgentApi_SetProfiling(Handle(), true), 1);
    std::vector<VqPinnedAttr> named = {{VQ_ATTR_CLIENT_ADDRESS, "1.2.3.4"},
                                       {VQ_ATTR_EXTRA_TEXT, "ex"}};
    // The names go last among the counted attributes: 2 optional ones, 7 common ones and 3 names
    // make 12, and the flag follows uncounted.
    named.insert(named.end(), common.begin(), common.end());
    for (const char* name : {"a", "b", "c"})
        named.push_back({VQ_ATTR_ATTRIBUTE_NAME, name});
    EXPECT_EQ(Vq_AgentApi_UpdateAttributesEx(Handle(), "1.2.3.4", "ex", &context, &realm, &session,
                                             3, asked, &count, &list, nullptr),
              1);
    EXPECT_EQ(LastRequestBytes(), VqPinnedRequest(VQ_REQ_UPDATE_ATTRIBUTES, named) +
                                      AttributeBytes(VQ_ATTR_PROFILING, "TRUE"));
    // These entries were made by the test, so they go back through its own helper;
    // Vq_AgentApi_FreeAttributes is for lists the API returned.
    for (Vq_AgentApi_Attribute_s& attr : asked)
        VqReleaseCallerAttribute(attr);
}

// --- what comes back ----------------------------------------------------------

TEST_F(AuditRequests, AuditFillsTheSessionAndListsNothing)
{
    const Vq_AgentApi_ResourceContext_s context = VqContext("a", "s", "/r", "GET");
    const Vq_AgentApi_Realm_s realm = VqRealm("dom", "realm-1");
    // Reply code 2 gives 1 and 3 gives 2, while 4 and 5 both give -1. Validation differs here: it
    // turns reply code 4 into a result of 3.
    struct Case {
        int replyCode;
        int result;
    } cases[] = {{2, 1}, {3, 2}, {4, -1}, {5, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replyCode);
        // Audit has no list parameter, so attribute 999 has nowhere to go and must not disturb the
        // result.
        Reply(VQ_REQ_AUDIT, c.replyCode,
              {VqReplyText(VQ_ATTR_SESSION_ID, "id-2"), VqReplyText(999, "dropped")});
        Vq_AgentApi_Session_s session = VqSession("sid", "spec", 3);
        EXPECT_EQ(Vq_AgentApi_Audit(Handle(), nullptr, nullptr, &context, &realm, &session),
                  c.result);
        // A rejected audit (result 2) still takes over the reply's session id. On an error the
        // whole record is zeroed, even though the reply named an id.
        if (c.result > 0) {
            EXPECT_STREQ(session.sessionId, "id-2");
        } else {
            EXPECT_TRUE(VqAllZero(&session, sizeof session));
        }
    }
    // A reply that never comes gives -2, distinct from the -1 for an unusable reply code, and the
    // session is zeroed as well.
    Server().SetDropReplies(true);
    Vq_AgentApi_Session_s session = VqSession("sid", "spec", 3);
    EXPECT_EQ(Vq_AgentApi_Audit(Handle(), nullptr, nullptr, &context, &realm, &session), -2);
    EXPECT_TRUE(VqAllZero(&session, sizeof session));
}

TEST_F(AuditRequests, AttributeUpdateListsAllButTheCodeAndLeavesTheSession)
{
    const Vq_AgentApi_ResourceContext_s context = VqContext("a", "s", "/r", "GET");
    const Vq_AgentApi_Realm_s realm = VqRealm("dom", "realm-1");
    const Vq_AgentApi_Session_s session = VqSession("sid", "spec", 3);
    // The call gets the copy, so the original stays as the reference for the byte comparisons,
    // which notice a change to any field.
    Vq_AgentApi_Session_s copy = session;
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    // A rejected update still delivers its attributes. Of the three in this reply the code is left
    // out, and the session id is listed like any other attribute instead of being stored in the
    // session, so two remain.
    Reply(VQ_REQ_UPDATE_ATTRIBUTES, VQ_REPLY_REJECT,
          {VqReplyNumber(VQ_ATTR_CODE, 9), VqReplyText(VQ_ATTR_SESSION_ID, "id-2"),
           VqReplyText(999, "v", 1, -2, "name")});
    EXPECT_EQ(Vq_AgentApi_UpdateAttributes(Handle(), nullptr, nullptr, &context, &realm, &copy, 0,
                                           nullptr, &count, &list),
              2);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0].id, VQ_ATTR_SESSION_ID);
    EXPECT_STREQ(list[0].value, "id-2");
    EXPECT_EQ(list[1].id, 999);
    EXPECT_EQ(list[1].number2, 1);
    EXPECT_EQ(list[1].number3, -2);
    EXPECT_STREQ(list[1].text, "name");
    // Freed before the next call, which overwrites both count and list.
    Vq_AgentApi_FreeAttributes(count, list);
    EXPECT_EQ(memcmp(&copy, &session, sizeof session), 0);

    Reply(VQ_REQ_UPDATE_ATTRIBUTES, VQ_REPLY_ACCEPT, {VqReplyNumber(VQ_ATTR_CODE, 9)});
    EXPECT_EQ(Vq_AgentApi_UpdateAttributes(Handle(), nullptr, nullptr, &context, &realm, &copy, 0,
                                           nullptr, &count, &list),
              1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list, nullptr) << "nothing listed: no array";

    Reply(VQ_REQ_UPDATE_ATTRIBUTES, 4);
    EXPECT_EQ(Vq_AgentApi_UpdateAttributes(Handle(), nullptr, nullptr, &context, &realm, &copy, 0,
                                           nullptr, &count, &list),
              -1);
    // The cut makes the reply unreadable part of the way through. Attributes read before that
    // point are not handed out, so after the -1 there is nothing to free.
    Reply(VQ_REQ_UPDATE_ATTRIBUTES, VQ_REPLY_ACCEPT,
          {VqReplyText(300, "a"), VqReplyText(301, "b"), VqReplyText(302, "c")},
          VqTestReplyFault::CutAttribute);
    EXPECT_EQ(Vq_AgentApi_UpdateAttributes(Handle(), nullptr, nullptr, &context, &realm, &copy, 0,
                                           nullptr, &count, &list),
              -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(memcmp(&copy, &session, sizeof session), 0);
}

TEST_F(AuditRequests, MissingHandleAndRecords)
{
    const Vq_AgentApi_ResourceContext_s context = VqContext("a", "s", "/r", "GET");
    const Vq_AgentApi_Realm_s realm = VqRealm("dom", "realm-1");
    Vq_AgentApi_Session_s session = VqSession("sid", "spec");
    // Starts nonzero so that the 0 expected below shows the count being cleared even when the
    // handle is missing.
    long count = 4;
    Vq_AgentApi_Attribute_s* list = nullptr;
    EXPECT_EQ(Vq_AgentApi_Audit(nullptr, nullptr, nullptr, &context, &realm, &session), -3);
    EXPECT_EQ(Vq_AgentApi_UpdateAttributes(nullptr, nullptr, nullptr, &context, &realm, &session, 0,
                                           nullptr, &count, &list),
              -3);
    EXPECT_EQ(count, 0);
    // With a valid handle a missing record gives -1 instead of -3. The realm is required here,
    // whereas validation accepts a null one.
    EXPECT_EQ(Vq_AgentApi_Audit(Handle(), nullptr, nullptr, nullptr, &realm, &session), -1);
    EXPECT_EQ(Vq_AgentApi_Audit(Handle(), nullptr, nullptr, &context, nullptr, &session), -1);
    EXPECT_EQ(Vq_AgentApi_Audit(Handle(), nullptr, nullptr, &context, &realm, nullptr), -1);
    EXPECT_EQ(Vq_AgentApi_UpdateAttributes(Handle(), nullptr, nullptr, &context, nullptr, &session,
                                           0, nullptr, &count, &list),
              -1);
    // A null array is refused only together with a nonzero count; the reply tests pass null with a
    // count of 0 and succeed.
    EXPECT_EQ(Vq_AgentApi_UpdateAttributes(Handle(), nullptr, nullptr, &context, &realm, &session,
                                           2, nullptr, &count, &list),
              -1)
        << "names asked for but none given";
    // Calls refused for a missing argument leave the session as it was and send nothing, unlike a
    // failed exchange, after which audit zeroes it.
    EXPECT_STREQ(session.sessionId, "sid");
    EXPECT_TRUE(Requests().empty());
}

// --- the policy model ----------------------------------------------------------

TEST_F(AuditRequests, ModelKeepsAuditRecordsAndAnswersAttributeNames)
{
    VqTestUser alice;
    alice.name = "alice";
    alice.password = "pw";
    // The model's entries have the form name=value. A lookup splits them: "title=buyer" comes back
    // below with "title" as text and "buyer" as value.
    alice.attributes = {{300, "dept=sales"}, {301, "title=buyer"}};
    Server().Policy().Model().AddUser(alice);
    const VqTestSession issued = Server().Policy().Model().IssueSession("alice", "realm-1");
    const Vq_AgentApi_ResourceContext_s context = VqContext("agent-a", "www", "/private/x", "GET");
    const Vq_AgentApi_Realm_s realm = VqRealm("dom", "realm-1");
    Vq_AgentApi_Session_s session = VqSession(issued.id.c_str(), issued.spec.c_str());

    EXPECT_EQ(Vq_AgentApi_Audit(Handle(), nullptr, nullptr, &context, &realm, &session), 1);
    EXPECT_EQ(session.sessionId, issued.id);
    // The unknown session is rejected, yet the model keeps a record for it with an empty user,
    // which is why two records are expected.
    Vq_AgentApi_Session_s unknown = VqSession("no-such-session", "");
    EXPECT_EQ(Vq_AgentApi_Audit(Handle(), nullptr, nullptr, &context, &realm, &unknown), 2);
    const std::vector<VqTestAuditRecord> records = Server().Policy().Model().AuditRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].user, "alice");
    EXPECT_EQ(records[0].sessionId, issued.id);
    EXPECT_EQ(records[0].agent, "agent-a");
    EXPECT_EQ(records[0].resource, "/private/x");
    EXPECT_EQ(records[0].action, "GET");
    EXPECT_EQ(records[0].domainId, "dom");
    EXPECT_EQ(records[0].realmId, "realm-1");
    EXPECT_EQ(records[1].user, "");

    // The match is by name, since both entries ask with id 0. "title" finds 301, while "unknown"
    // yields neither an entry nor an error, so the count is 1.
    Vq_AgentApi_Attribute_s asked[2] = {VqCallerAttribute(0, "", "title"),
                                        VqCallerAttribute(0, "", "unknown")};
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    EXPECT_EQ(Vq_AgentApi_UpdateAttributes(Handle(), nullptr, nullptr, &context, &realm, &session,
                                           2, asked, &count, &list),
              1);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0].id, 301);
    EXPECT_STREQ(list[0].text, "title");
    EXPECT_STREQ(list[0].value, "buyer");
    Vq_AgentApi_FreeAttributes(count, list);
    for (Vq_AgentApi_Attribute_s& attr : asked)
        VqReleaseCallerAttribute(attr);
}
