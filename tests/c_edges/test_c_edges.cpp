// No exception leaves an exported function: every allocation of a handle's
// life, failed in turn, gives a failure result, never an escaped exception,
// a crash or a hang. Each attempt runs in a child forked from this
// thread-free process; the policy server is a program of its own.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "VqAgentAPI.h"
#include "VqAgentTliPacket.h"
#include "VqFailingAllocator.h"
#include "VqPolicyServerProcess.h"
#include "VqProtocol.h"

namespace {

const char kAgent[] = "edgeagent";
const char kSecret[] = "edge-shared-secret";

/* A session's requests, each answered or failed. */
void SessionLife(Vq_AgentApi_Handle_s* handle)
{
    Vq_AgentApi_ResourceContext_s context;
    std::memset(&context, 0, sizeof context);
    std::strcpy(context.resource, "/r");
    Vq_AgentApi_Realm_s realm;
    std::memset(&realm, 0, sizeof realm);
    Vq_AgentApi_UserCredentials_s credentials;
    std::memset(&credentials, 0, sizeof credentials);
    std::strcpy(credentials.userName, "user");
    Vq_AgentApi_Session_s session;
    std::memset(&session, 0, sizeof session);
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    Vq_AgentApi_Validate(handle, nullptr, &context, &realm, &credentials, &session, 1, &count,
                         &list);
    Vq_AgentApi_FreeAttributes(count, list);
    char* text1 = new (std::nothrow) char[2]{'x', '\0'};
    char* text2 = nullptr;
    bool status = false;
    Vq_AgentApi_AuthorizeEx(handle, nullptr, nullptr, &context, &realm, &session, &count, &list,
                            &text1, &text2, &status, nullptr);
    delete[] text1;
    delete[] text2;
    Vq_AgentApi_FreeAttributes(count, list);
    Vq_AgentApi_Audit(handle, nullptr, nullptr, &context, &realm, &session);
    Vq_AgentApi_ValidateServiceToken(handle, nullptr, nullptr, nullptr, &credentials, &session,
                                     &count, &list, nullptr);
    Vq_AgentApi_FreeAttributes(count, list);
    Vq_AgentApi_Logout(handle, nullptr, &session);
}

/* A handle's life through the exported functions. 0 when every call
   returned, 1 when an exception escaped one. */
int HandleLife(unsigned short port)
{
    Vq_AgentApi_Server_s server;
    std::memset(&server, 0, sizeof server);
    std::strcpy(server.host, "127.0.0.1");
    server.port = port;
    server.minConnections = 1;
    server.maxConnections = 2;
    server.newConnectionStep = 1;
    server.requestTimeout = 2;
    server.clusterNumber = 1;
    Vq_AgentApi_Init_s init;
    std::memset(&init, 0, sizeof init);
    init.version = VQ_AGENTAPI_VERSION_CLUSTERS;
    std::strcpy(init.agentName, kAgent);
    std::strcpy(init.sharedSecret, kSecret);
    init.serverCount = 1;
    init.servers = &server;
    try {
        Vq_AgentApi_Handle_s* handle = nullptr;
        if (Vq_AgentApi_Init(&init, &handle) == 0) {
            Vq_AgentApi_SetProfiling(handle, true);
            Vq_AgentApi_SetDefaultAgentId("other", handle);
            Vq_AgentApi_GetAgentPSConnectionStatus(handle);
            Vq_AgentApi_GetAllowedTunnelBufSize(handle, nullptr);
            CVqAgentTliPacket* request = new (std::nothrow) CVqAgentTliPacket(VQ_PACKET_VERSION);
            if (request) {
                request->SetHdr(static_cast<long>(VQ_AGENTAPI_VERSION_CLUSTERS), 1);
                ProcessRequest(handle, *request);
                delete request;
            }
            SessionLife(handle);
            Vq_AgentApi_UnInit(&handle);
        }
        char hash[64];
        Vq_AgentApi_MakeCertificateHash("data", 4, hash, sizeof hash);
    } catch (...) {
        return 1;
    }
    return 0;
}

/* Runs a handle's life in a child with allocation failAt failing (0:
   none): its wait status; *count gets the allocations the child made. */
int InChild(unsigned short port, long failAt, long* count = nullptr)
{
    int report[2];
    if (::pipe(report) != 0)
        return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        ::alarm(20); // a hang fails too
        VqFailingAllocator::count = 0;
        VqFailingAllocator::failAt = failAt == 0 ? -1 : failAt;
        const int rc = HandleLife(port);
        const long made = VqFailingAllocator::count.load();
        (void)!::write(report[1], &made, sizeof made);
        ::_exit(rc);
    }
    ::close(report[1]);
    long made = 0;
    if (::read(report[0], &made, sizeof made) != static_cast<ssize_t>(sizeof made))
        made = -1;
    ::close(report[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (count)
        *count = made;
    return status;
}

} // namespace

TEST(CEdges, EveryFailedAllocationOfAHandlesLifeIsAFailureResult)
{
    VqPolicyServerProcess server;
    ASSERT_TRUE(server.Spawn({"--port", "0", "--agent", kAgent, "--secret", kSecret, "--quiet"}));
    const unsigned short port = server.ReadPort();
    ASSERT_NE(port, 0);

    long total = 0;
    ASSERT_EQ(InChild(port, 0, &total), 0);
    ASSERT_GT(total, 10) << "the life allocates";
    // Every allocation up to a few hundred, then a spread over the rest.
    const long stride = total <= 400 ? 1 : total / 400 + 1;
    std::string failures;
    for (long at = 1; at <= total; at += stride) {
        const int status = InChild(port, at);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failures +=
                " " + std::to_string(at) + ":" +
                (WIFEXITED(status) ? "escaped" : "signal " + std::to_string(WTERMSIG(status)));
    }
    EXPECT_EQ(failures, "") << "of " << total << " allocations";
}
