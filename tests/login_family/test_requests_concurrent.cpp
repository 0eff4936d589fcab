// Request operations from many caller threads on one handle, each with its
// own records, against the policy model.

#include <string.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "VqRequestTesting.h"

namespace {

// Six threads log in and query protection through one shared handle, 20 rounds each, and the test
// passes only if no thread sees another's answer. Each thread's user, password and attribute 300
// carry its own number, so a reply delivered to the wrong caller shows up as a wrong name. The
// resource and the users go into the model before the threads start.
class ConcurrentRequests : public VqRequestTest {};

} // namespace

TEST_F(ConcurrentRequests, ThreadsGetTheirOwnDecisionsAndSessions)
{
    constexpr int kThreads = 6;
    constexpr int kRounds = 20;
    VqTestProtectedResource resource;
    resource.resource = "/private/*";
    resource.realmId = "realm-1";
    Server().Policy().Model().AddResource(resource);
    for (int t = 0; t < kThreads; ++t) {
        VqTestUser user;
        user.name = "user-" + std::to_string(t);
        user.password = "pw-" + std::to_string(t);
        user.attributes = {{300, user.name}};
        Server().Policy().Model().AddUser(user);
    }
    Server().Policy().KeepRequests(false);

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop changes it while threads run; the rest
        // is by reference, which the joins below keep alive.
        threads.emplace_back([&, t] {
            const std::string name = "user-" + std::to_string(t);
            for (int round = 0; round < kRounds; ++round) {
                Vq_AgentApi_ResourceContext_s context;
                memset(&context, 0, sizeof context);
                strcpy(context.resource, round % 2 ? "/private/a" : "/public/a");
                Vq_AgentApi_Realm_s realm;
                const int decision = Vq_AgentApi_IsProtected(Handle(), nullptr, &context, &realm);
                if (decision != (round % 2 ? 1 : 2) ||
                    strcmp(realm.realmId, round % 2 ? "realm-1" : "") != 0)
                    ++wrong;

                Vq_AgentApi_UserCredentials_s credentials;
                memset(&credentials, 0, sizeof credentials);
                strcpy(credentials.userName, name.c_str());
                strcpy(credentials.password, ("pw-" + std::to_string(t)).c_str());
                Vq_AgentApi_Session_s session;
                memset(&session, 0, sizeof session);
                long count = 0;
                Vq_AgentApi_Attribute_s* list = nullptr;
                // The count is tested before list[0] is read, so a failed login is counted without
                // touching an empty list.
                if (Vq_AgentApi_Login(Handle(), nullptr, &context, nullptr, &credentials, &session,
                                      &count, &list) != 1 ||
                    count != 1 || name != list[0].value || strlen(session.sessionId) != 32)
                    ++wrong;
                Vq_AgentApi_FreeAttributes(count, list);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
