// Audit from several threads on one agent handle: every record arrives at
// the test policy server, once.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "VqRequestRecords.h"
#include "VqRequestTesting.h"

namespace {

// Starts six threads that each send 25 audits through one shared handle for one issued session,
// then compares the policy model's records with the full set of resource names. The threads only
// count failures; the model is read after all of them have been joined.
class AuditConcurrent : public VqRequestTest {};

} // namespace

TEST_F(AuditConcurrent, EveryRecordOfEveryThreadArrives)
{
    VqTestUser alice;
    alice.name = "alice";
    alice.password = "pw";
    Server().Policy().Model().AddUser(alice);
    Server().Policy().KeepRequests(false);
    const VqTestSession issued = Server().Policy().Model().IssueSession("alice", "realm-1");

    const int kThreads = 6;
    const int kRecords = 25;
    // Each thread writes only its own element and the size is fixed before the threads start, so
    // no lock is needed; the joins make the counts readable.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const Vq_AgentApi_Realm_s realm = VqRealm("dom", "realm-1");
            for (int i = 0; i < kRecords; ++i) {
                const std::string resource = "/t" + std::to_string(t) + "/" + std::to_string(i);
                const Vq_AgentApi_ResourceContext_s context =
                    VqContext("agent", "www", resource.c_str(), "GET");
                // Built anew for each call, because the audit writes the reply's session id into
                // it.
                Vq_AgentApi_Session_s session = VqSession(issued.id.c_str(), issued.spec.c_str());
                if (Vq_AgentApi_Audit(Handle(), nullptr, nullptr, &context, &realm, &session) !=
                        1 ||
                    issued.id != session.sessionId)
                    ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;

    // A multiset keeps duplicates, so a record that arrives twice counts 2, and the total must be
    // 6 * 25 = 150.
    std::multiset<std::string> arrived;
    for (const VqTestAuditRecord& record : Server().Policy().Model().AuditRecords()) {
        EXPECT_EQ(record.user, "alice");
        arrived.insert(record.resource);
    }
    ASSERT_EQ(arrived.size(), static_cast<size_t>(kThreads * kRecords));
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kRecords; ++i)
            EXPECT_EQ(arrived.count("/t" + std::to_string(t) + "/" + std::to_string(i)), 1u);
}
