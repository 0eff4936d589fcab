// The operation frames of the session, authorization, audit and credential
// requests: component, record name and the input items each one records.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "VqRequestRecords.h"
#include "VqRequestTesting.h"
#include "VqTraceCapture.h"

namespace {

// Runs each operation of a table once with tracing on for its component and checks the three
// records it must write: enter, inputs and leave. A row holds the component, the recorded name,
// the call and the expected input fields keyed by number. The calls share their records and the
// list through reference captures, so the loop restores the session and resets the list between
// rows.
class SessionFrames : public VqRequestTest {};

} // namespace

TEST_F(SessionFrames, EachOperationRecordsItsInputsUnderItsNameAndComponent)
{
    Vq_AgentApi_ResourceContext_s context = VqContext("agent-a", "host-s", "/res", "PUT");
    Vq_AgentApi_Realm_s realm = VqRealm("dom", "realm-1");
    strcpy(realm.realmName, "rn");
    Vq_AgentApi_UserCredentials_s credentials = VqCredentials(1, "alice", "secret-pw");
    Vq_AgentApi_Session_s session = VqSession("sid", "spec");
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    // The realm name is expected twice, under 40 and 12. The realm id and the client address
    // passed to these calls are not recorded.
    const std::map<int, std::string> all = {{18, "ex"},   {26, "host-s"}, {16, "agent-a"},
                                            {38, "/res"}, {39, "PUT"},    {20, "dom"},
                                            {40, "rn"},   {12, "rn"}};
    std::map<int, std::string> withUser = all;
    // Operations that take credentials add the user name under 9.
    withUser[9] = "alice";
    struct Case {
        unsigned component;
        // The recorded name need not be that of the function called: ValidateEx records as
        // Vq_AgentApi_Validate and UpdateSessionSpec as Vq_AgentApi_UpdateSession.
        const char* name;
        std::function<int()> call;
        std::map<int, std::string> inputs;
    } cases[] = {
        {0x03060000, "Vq_AgentApi_Validate",
         [&] {
             return Vq_AgentApi_ValidateEx(Handle(), "1.2.3.4", &context, &realm, &credentials,
                                           &session, 0, &count, &list, "ex", nullptr);
         },
         withUser},
        {0x03040000,
         "Vq_AgentApi_UpdateSession",
         [&] {
             // A context is passed here too, but only the extra text is recorded.
             return Vq_AgentApi_UpdateSessionSpec(Handle(), "1.2.3.4", &context, &session, &count,
                                                  &list, "ex");
         },
         {{18, "ex"}}},
        {0x03070000,
         "Vq_AgentApi_Logout",
         [&] { return Vq_AgentApi_LogoutEx(Handle(), "1.2.3.4", &session, "ex", nullptr); },
         {{18, "ex"}, {26, "1.2.3.4"}}},
        {0x03080000, "Vq_AgentApi_AuthorizeDLP",
         [&] {
             return Vq_AgentApi_AuthorizeDLP(Handle(), "1.2.3.4", "ex", &context, &realm, &session,
                                             &count, &list);
         },
         all},
        {0x03090000, "Vq_AgentApi_Audit",
         [&] { return Vq_AgentApi_Audit(Handle(), "1.2.3.4", "ex", &context, &realm, &session); },
         all},
        {0x030b0000, "Vq_AgentApi_UpdateAttributes",
         [&] {
             return Vq_AgentApi_UpdateAttributes(Handle(), "1.2.3.4", "ex", &context, &realm,
                                                 &session, 0, nullptr, &count, &list);
         },
         all},
        {0x03040000, "Vq_AgentApi_ValidateServiceToken",
         [&] {
             return Vq_AgentApi_ValidateServiceToken(Handle(), "1.2.3.4", &context, &realm,
                                                     &credentials, &session, &count, &list, "ex");
         },
         withUser},
        {0x03040000, "Vq_AgentApi_ValidateUser",
         [&] {
             return Vq_AgentApi_ValidateUser(Handle(), "1.2.3.4", &context, &realm, &credentials, 0,
                                             nullptr, &session, &count, &list, "ex");
         },
         withUser},
    };
    // No reply is scripted, so each request is rejected and each call must return 2.
    Server().Policy().SetDefaultAction(VqTestAction::Reject);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One capture per row keeps the count of three exact. Three rows share component
        // 0x03040000, so the name is checked as well.
        VqTraceCapture capture;
        capture.TraceComponent(c.component);
        session = VqSession("sid", "spec");
        const int result = c.call();
        EXPECT_EQ(result, 2);
        const auto records = capture.Records();
        ASSERT_EQ(records.size(), 3u);
        for (const auto& record : records) {
            EXPECT_EQ(record.name, c.name);
            EXPECT_EQ(record.component, c.component);
        }
        EXPECT_EQ(records[0].message, std::string("Enter function ") + c.name);
        /* The input fields in the order of the table, the password never. */
        std::map<int, std::string> recorded = records[1].fields;
        // Comparing whole maps makes an unexpected extra field fail as well as a missing one.
        EXPECT_EQ(recorded, c.inputs);
        for (const auto& field : recorded)
            EXPECT_EQ(field.second.find("secret-pw"), std::string::npos);
        EXPECT_EQ(records[2].message, std::string("Leave function ") + c.name);
        // Field 8 of the leave record holds the result as text, here the same 2 that the call
        // returned.
        EXPECT_EQ(records[2].fields.at(8), "2");
        Vq_AgentApi_FreeAttributes(count, list);
        // The audit and logout calls take no list, so without this reset a later pass could free
        // the same pointer again.
        list = nullptr;
    }
}
