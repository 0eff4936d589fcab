// The management request and the agent-key refresh against the test
// policy server: exact request bytes, reply handling, key installation and
// the staleness window through the key clock.

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ManagementTesting.h"
#include "VqKeyUpdate.h"
#include "VqMonApi.h"
#include "VqMonApiComponent.h"
#include "VqTestModelHandlers.h"

namespace {

// These tests send management requests through the fixture's handle and check the return code, the
// output arguments and what the call leaves in the handle. Replies come from Reply(), which sets
// the code and attributes, or from the server's management model. Two pieces of handle state link
// one call to the next: the management value, which goes out with the following request, and the
// agent keys, whose age follows the clock moved by AdvanceSeconds. Calls within a test therefore
// depend on their order.
const std::string kKeyA = "A23456789abcdef012345678"; // 24 bytes
const std::string kKeyB = "B23456789abcdef012345678";

class ManagementRequest : public VqManagementTest {};

// Takes references, so it cannot pass null for the command, count or list; tests of null arguments
// call Vq_AgentApi_DoManagement directly. The command is not const because a reply can overwrite
// its data.
int Manage(Vq_AgentApi_Handle_s* handle, Vq_AgentApi_ManagementCommand_s& command, long& count,
           Vq_AgentApi_Attribute_s*& list)
{
    return Vq_AgentApi_DoManagement(handle, &command, &count, &list);
}

/* The 159 value the request carried, checked against the call's window. */
std::string SentTime(const VqTestRequest& request, time_t before, time_t after)
{
    // The exact second cannot be known beforehand, so the sent text itself is returned for the
    // caller's byte comparison, and the range check here is what really tests the time.
    const std::string sent = VqTestRequestText(request, VQ_ATTR_HOST_TIME);
    const long value = std::strtol(sent.c_str(), nullptr, 10);
    EXPECT_GE(value, static_cast<long>(before));
    EXPECT_LE(value, static_cast<long>(after));
    return sent;
}

/* A text that encrypts with key as the current agent key decrypts with a
   key set of its own holding the same key. */
bool SameCurrentKey(CVqAgentKey& keys, const std::string& key)
{
    char sealed[256];
    long size = sizeof sealed;
    // A key set that cannot encrypt, for example one without a current key, counts as not
    // matching.
    if (keys.Encrypt("probe", sealed, &size, VQ_AGENT_KEY_CURRENT) != 1)
        return false;
    // The second key set holds nothing but the expected key, so getting the probe back proves that
    // both sides use the same key without reading it out of the handle.
    CVqAgentKey other;
    other.SetCurrentKey(key.data(), static_cast<long>(key.size()));
    char plain[64];
    return other.Decrypt(sealed, plain, sizeof plain, VQ_AGENT_KEY_CURRENT) == 1 &&
           std::string(plain) == "probe";
}

} // namespace

// --- what is sent -----------------------------------------------------------------

TEST_F(ManagementRequest, RequestBytesFollowTheAttributeOrder)
{
    // In a POSIX TZ string a positive offset lies west of UTC: EST5 is 18000 seconds, giving 5.
    // XST-5:30 is -19800 seconds, or -5.5 hours, which must become -5 and not -6.
    struct Zone {
        const char* tz;
        const char* hours; // seconds west of UTC / 3600, toward zero
    } zones[] = {{"EST5", "5"}, {"XST-5:30", "-5"}, {"UTC0", "0"}};
    for (const Zone& zone : zones) {
        SCOPED_TRACE(zone.tz);
        setenv("TZ", zone.tz, 1);
        // Makes the C library reread TZ, so the new zone applies before the request is built.
        tzset();
        Vq_AgentApi_ManagementCommand_s command = Command(5, "hello");
        // Starts at -1 so that the 0 expected below must have been written by the call.
        long count = -1;
        Vq_AgentApi_Attribute_s* list = nullptr;
        const time_t before = time(nullptr);
        EXPECT_EQ(Manage(Handle(), command, count, list), 1);
        const time_t after = time(nullptr);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(list, nullptr);
        const std::vector<VqTestRequest> sent = ManagementRequests();
        ASSERT_FALSE(sent.empty());
        // The management value is "0" in every round, so the replies of the earlier rounds must
        // have left the handle's value at 0.
        EXPECT_EQ(sent.back().raw,
                  VqPinnedRequest(VQ_REQ_MANAGEMENT,
                                  {{VQ_ATTR_AGENT_GUID, ""},
                                   {VQ_ATTR_MANAGEMENT_VALUE, "0"},
                                   {VQ_ATTR_HOST_TIME, SentTime(sent.back(), before, after)},
                                   {VQ_ATTR_TIME_ZONE, zone.hours},
                                   {VQ_ATTR_CIPHER_STRENGTH, "128"},
                                   {VQ_ATTR_MANAGEMENT_COMMAND, "5"},
                                   {VQ_ATTR_MANAGEMENT_DATA, "hello"},
                                   {VQ_ATTR_PROFILING, "FALSE"}}));
    }
}

TEST_F(ManagementRequest, ManagementValueComesBackFromEveryAnsweredReply)
{
    Management().SetManagementValue(-42);
    Vq_AgentApi_ManagementCommand_s command = Command(-7, "");
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    EXPECT_EQ(Manage(Handle(), command, count, list), 1);
    EXPECT_EQ(Handle()->managementValue, -42);

    /* A rejected reply sets it too. */
    Management().SetManagementValue(17);
    Management().SetReplyCode(VQ_REPLY_REJECT);
    EXPECT_EQ(Manage(Handle(), command, count, list), 2);
    EXPECT_EQ(Handle()->managementValue, 17);
    // This call is needed only for its request, which shows the 17 from the rejected reply being
    // sent back.
    EXPECT_EQ(Manage(Handle(), command, count, list), 2);

    const std::vector<VqTestManagementCall> calls = Management().Calls();
    // Each request carries the value left by the reply before it: the first sends the initial 0,
    // the second the -42, the third the 17.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].managementValue, "0");
    EXPECT_EQ(calls[1].managementValue, "-42");
    EXPECT_EQ(calls[2].managementValue, "17");
    EXPECT_EQ(calls[0].command, "-7");
}

TEST_F(ManagementRequest, ReplyDataReplacesTheCommandData)
{
    Vq_AgentApi_ManagementCommand_s command = Command(3, "mine");
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    Reply(VQ_REQ_MANAGEMENT, VQ_REPLY_ACCEPT, {VqReplyText(VQ_ATTR_MANAGEMENT_VALUE, "9")});
    EXPECT_EQ(Manage(Handle(), command, count, list), 1);
    EXPECT_STREQ(command.data, "mine") << "no 149: data as given";

    Reply(VQ_REQ_MANAGEMENT, VQ_REPLY_ACCEPT,
          {VqReplyText(VQ_ATTR_MANAGEMENT_DATA, std::string(300, 'd'))});
    EXPECT_EQ(Manage(Handle(), command, count, list), 1);
    // Of the 300 bytes in the reply 255 are kept, and reading the buffer as a string also proves
    // that a terminating zero follows them.
    EXPECT_EQ(std::string(command.data), std::string(255, 'd'));
    EXPECT_EQ(count, 0) << "149 and 199 are consumed, not listed";
    EXPECT_EQ(list, nullptr);

    Reply(VQ_REQ_MANAGEMENT, VQ_REPLY_ACCEPT, {VqReplyText(VQ_ATTR_MANAGEMENT_DATA, "ok")});
    EXPECT_EQ(Manage(Handle(), command, count, list), 1);
    EXPECT_STREQ(command.data, "ok");
    // "ok" ends at index 2, so index 3 would still hold a 'd' if only the new text and its
    // terminator had been copied over the old value.
    EXPECT_EQ(command.data[3], 0) << "the longer earlier value is gone";
}

TEST_F(ManagementRequest, ReplyCodesAndFailures)
{
    struct Case {
        const char* name;
        int replyCode;
        VqTestReplyFault fault;
        int expected;
    } cases[] = {
        {"accepted", VQ_REPLY_ACCEPT, VqTestReplyFault::None, 1},
        {"rejected", VQ_REPLY_REJECT, VqTestReplyFault::None, 2},
        {"code 4", VQ_REPLY_CODE_4, VqTestReplyFault::None, -1},
        {"count too high", VQ_REPLY_ACCEPT, VqTestReplyFault::CountTooHigh, -1},
        {"cut attribute", VQ_REPLY_ACCEPT, VqTestReplyFault::CutAttribute, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case carries the same two attributes, so an empty list in the failing cases means
        // the call withheld them, not that the server sent none.
        Reply(VQ_REQ_MANAGEMENT, c.replyCode,
              {VqReplyText(300, "listed"), VqReplyText(301, "also listed")}, c.fault);
        Vq_AgentApi_ManagementCommand_s command = Command(2, "x");
        // The 99 must be overwritten on every path, with 2 on success and 0 on failure.
        long count = 99;
        Vq_AgentApi_Attribute_s* list = nullptr;
        EXPECT_EQ(Manage(Handle(), command, count, list), c.expected);
        if (c.expected > 0) {
            ASSERT_EQ(count, 2);
            EXPECT_STREQ(list[1].value, "also listed");
        } else {
            EXPECT_EQ(count, 0);
            EXPECT_EQ(list, nullptr);
        }
        Vq_AgentApi_FreeAttributes(count, list);
    }

    Vq_AgentApi_ManagementCommand_s command = Command(2, "x");
    long count = 5;
    Vq_AgentApi_Attribute_s* list = nullptr;
    // A null handle has its own code, -3, and the count still drops from 5 to 0; a null command or
    // count gives -1.
    EXPECT_EQ(Vq_AgentApi_DoManagement(nullptr, &command, &count, &list), -3);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Vq_AgentApi_DoManagement(Handle(), nullptr, &count, &list), -1);
    EXPECT_EQ(Vq_AgentApi_DoManagement(Handle(), &command, nullptr, &list), -1);

    Server().SetReplyDelay(1500); // past the handle's 1-second request time-out
    EXPECT_EQ(Manage(Handle(), command, count, list), -2);
    EXPECT_EQ(count, 0);
}

// --- agent keys -------------------------------------------------------------------

TEST_F(ManagementRequest, AcceptedKeysAreInstalledAndListed)
{
    Vq_AgentApi_ManagementCommand_s command = Command(1, "");
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;

    /* Rejected: listed, not installed. */
    Reply(VQ_REQ_MANAGEMENT, VQ_REPLY_REJECT, {VqReplyText(VQ_ATTR_CURRENT_AGENT_KEY, kKeyA)});
    EXPECT_EQ(Manage(Handle(), command, count, list), 2);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0].id, VQ_ATTR_CURRENT_AGENT_KEY);
    Vq_AgentApi_FreeAttributes(count, list);
    // The handle begins without fresh keys, so staying stale shows that a rejected reply neither
    // installs a key nor renews the time stamp.
    EXPECT_TRUE(Handle()->keys->AreKeysStale());
    EXPECT_FALSE(SameCurrentKey(*Handle()->keys, kKeyA));

    /* A key under 24 bytes is not installed. */
    Reply(VQ_REQ_MANAGEMENT, VQ_REPLY_ACCEPT,
          {VqReplyText(VQ_ATTR_CURRENT_AGENT_KEY, kKeyA.substr(0, 23))});
    // The call still returns 1, so the result tells only that the reply was accepted, not that its
    // key was taken.
    EXPECT_EQ(Manage(Handle(), command, count, list), 1);
    Vq_AgentApi_FreeAttributes(count, list);
    EXPECT_TRUE(Handle()->keys->AreKeysStale());

    /* Accepted: current and static installed, both listed. */
    Reply(VQ_REQ_MANAGEMENT, VQ_REPLY_ACCEPT,
          {VqReplyText(VQ_ATTR_CURRENT_AGENT_KEY, kKeyA),
           VqReplyText(VQ_ATTR_STATIC_AGENT_KEY, kKeyB)});
    EXPECT_EQ(Manage(Handle(), command, count, list), 1);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0].id, VQ_ATTR_CURRENT_AGENT_KEY);
    EXPECT_EQ(list[1].id, VQ_ATTR_STATIC_AGENT_KEY);
    // Built from the pointer and valueLength, which checks the reported length along with the
    // bytes.
    EXPECT_EQ(std::string(list[1].value, static_cast<size_t>(list[1].valueLength)), kKeyB);
    Vq_AgentApi_FreeAttributes(count, list);
    EXPECT_FALSE(Handle()->keys->AreKeysStale());
    EXPECT_TRUE(SameCurrentKey(*Handle()->keys, kKeyA));
}

TEST_F(ManagementRequest, AcceptedRepliesWithoutListedAttributesRestamp)
{
    Vq_AgentApi_ManagementCommand_s command = Command(1, "");
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    // Installing a key first gives the handle a time stamp to age, so the cases below test only
    // whether a reply without keys renews it.
    Reply(VQ_REQ_MANAGEMENT, VQ_REPLY_ACCEPT, {VqReplyText(VQ_ATTR_CURRENT_AGENT_KEY, kKeyA)});
    ASSERT_EQ(Manage(Handle(), command, count, list), 1);
    Vq_AgentApi_FreeAttributes(count, list);

    struct Case {
        const char* name;
        std::vector<VqTestReplyAttr> attrs;
        // What counts is the list after 149 and 199 are taken out: a reply holding just those two
        // acts like an empty one, while a listed attribute that is no key leaves the keys stale.
        bool restamps;
    } cases[] = {
        {"no attributes", {}, true},
        {"only 149 and 199",
         {VqReplyText(VQ_ATTR_MANAGEMENT_DATA, "d"), VqReplyText(VQ_ATTR_MANAGEMENT_VALUE, "3")},
         true},
        {"one unrelated attribute", {VqReplyText(300, "x")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Moves past the staleness window, so every case starts from stale keys and a fresh result
        // can come only from its own reply.
        AdvanceSeconds(31);
        ASSERT_TRUE(Handle()->keys->AreKeysStale());
        Reply(VQ_REQ_MANAGEMENT, VQ_REPLY_ACCEPT, c.attrs);
        EXPECT_EQ(Manage(Handle(), command, count, list), 1);
        Vq_AgentApi_FreeAttributes(count, list);
        EXPECT_EQ(Handle()->keys->AreKeysStale(), !c.restamps);
    }
}

TEST_F(ManagementRequest, KeyRefreshRunsOnlyOnStaleKeys)
{
    Management().Enable();
    // No key has been installed yet, so the first call finds stale keys and sends command 1 with
    // empty data.
    EXPECT_EQ(PerformKeyUpdate(Handle()), 1);
    std::vector<VqTestManagementCall> calls = Management().Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, "1");
    EXPECT_EQ(calls[0].data, "");
    EXPECT_TRUE(SameCurrentKey(*Handle()->keys, Management().Keys().current));

    AdvanceSeconds(10);
    EXPECT_EQ(PerformKeyUpdate(Handle()), 1);
    EXPECT_EQ(Management().Calls().size(), 1u) << "keys set 10 seconds ago are fresh";

    // Together with the 10 seconds above this puts the keys at 31 seconds, since the skipped
    // refresh in between installed nothing.
    AdvanceSeconds(21);
    // Changing the server's keys before the refresh makes the next key comparison depend on the
    // new reply, not on the key installed earlier.
    Management().Rotate();
    EXPECT_EQ(PerformKeyUpdate(Handle()), 1);
    EXPECT_EQ(Management().Calls().size(), 2u) << "31 seconds: stale";
    EXPECT_TRUE(SameCurrentKey(*Handle()->keys, Management().Keys().current));

    /* A failed refresh is not reported; the keys stay as they were. */
    AdvanceSeconds(31);
    Server().Stop();
    // The return is 1 even with the server stopped, so a caller cannot learn from it whether the
    // keys were renewed.
    EXPECT_EQ(PerformKeyUpdate(Handle()), 1);
    EXPECT_TRUE(SameCurrentKey(*Handle()->keys, Management().Keys().current));
}

TEST_F(ManagementRequest, DecryptingProtectionQueryRefreshesStaleKeysFirst)
{
    Management().Enable();
    VqTestProtectedResource resource;
    resource.resource = "/private";
    resource.realmId = "realm-1";
    Server().Policy().Model().AddResource(resource);

    // The name is sealed with the server's current key in a separate key set. The handle does not
    // have that key yet, so it can decrypt the name only after a refresh.
    CVqAgentKey sealer;
    const std::string current = Management().Keys().current;
    sealer.SetCurrentKey(current.data(), static_cast<long>(current.size()));
    char sealed[256];
    long size = sizeof sealed;
    ASSERT_EQ(sealer.Encrypt("clear-agent", sealed, &size, VQ_AGENT_KEY_CURRENT), 1);

    Vq_AgentApi_ResourceContext_s context;
    memset(&context, 0, sizeof context);
    // Strictly less, because the copy below includes the terminating zero.
    ASSERT_LT(strlen(sealed), sizeof context.agentName);
    memcpy(context.agentName, sealed, strlen(sealed) + 1);
    strncpy(context.resource, "/private", sizeof context.resource - 1);
    Vq_AgentApi_Realm_s realm;
    char clear[64] = "";
    EXPECT_EQ(Vq_AgentApi_IsProtectedDecryptAgentName(Handle(), nullptr, &context, &realm, nullptr,
                                                      clear, sizeof clear),
              1);
    EXPECT_STREQ(clear, "clear-agent");
    EXPECT_STREQ(realm.realmId, "realm-1");
    const std::vector<VqTestRequest> sent = Requests();
    // One call leads to two requests, and the order matters: the key has to arrive before the
    // agent name can be decrypted for the protection query.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].code, VQ_REQ_MANAGEMENT);
    EXPECT_EQ(sent[1].code, VQ_REQ_IS_PROTECTED);
}

// --- monitoring text --------------------------------------------------------------

TEST_F(ManagementRequest, MonitoringTextIsSentWholeOrNotAtAll)
{
    Vq_AgentApi_ManagementCommand_s command = Command(2, "");
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    ASSERT_EQ(Manage(Handle(), command, count, list), 1);
    EXPECT_FALSE(ManagementRequests().back().Find(VQ_ATTR_MONITORING_TEXT))
        << "no component: no 145";

    void* component = nullptr;
    const Vq_MonApi_Component_s monitored = VqTestComponent::Component("/agents/test");
    ASSERT_TRUE(Vq_MonApi_RegisterComponent(&component, &monitored));
    /* The registry wraps the data; its overhead, once the first poll is past. */
    VqTestComponent::SetData("0123456789");
    // The first poll's result is dropped because its size can differ from later ones. The next
    // gives the overhead as its size minus the 10 data bytes, and the one after confirms that the
    // size is steady.
    VqPoll(component);
    const std::size_t overhead = VqPoll(component).size() - 10;
    ASSERT_EQ(VqPoll(component).size(), overhead + 10);

    struct Case {
        std::size_t length;
        // 4095 bytes is the longest text sent and 4096 is left out entirely, not cut. The last
        // case, a single data byte, shows that an oversized text does not stop later ones.
        bool sent;
    } cases[] = {{4095, true}, {4096, false}, {overhead + 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // The data is shortened by the overhead so that the wrapped text has exactly the length of
        // the case.
        VqTestComponent::SetData(std::string(c.length - overhead, 'm').c_str());
        // Read after the polls above, so the difference checked below counts only what this
        // request collects.
        const int handed = VqTestComponent::Handed();
        ASSERT_EQ(Manage(Handle(), command, count, list), 1);
        const std::string* text = ManagementRequests().back().Find(VQ_ATTR_MONITORING_TEXT);
        ASSERT_EQ(text != nullptr, c.sent);
        if (text) {
            EXPECT_EQ(text->size(), c.length);
        }
        // The component is asked once per request even when its text is too long to send, and
        // every buffer it hands out must come back in both cases.
        EXPECT_EQ(VqTestComponent::Handed(), handed + 1);
        EXPECT_EQ(VqTestComponent::Returned(), VqTestComponent::Handed());
    }
    Vq_MonApi_UnRegisterComponent(component);
    VqPoll(component);
}
