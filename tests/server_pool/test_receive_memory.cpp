// The memory a reply's length field can make the agent take: a peer that
// announces a frame of 0x7D000000 bytes and then stays silent, on several
// pooled connections at once. Run in a process of its own, so that its
// resident size is the agent's alone.

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VqHostilePeer.h"
#include "VqServerHandleTesting.h"

namespace {

/* A line of /proc/self/status in KiB ("VmHWM", "VmRSS"); -1 when missing. */
long StatusKib(const char* key)
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long kib = -1;
    const size_t length = std::strlen(key);
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, key, length) == 0 && line[length] == ':')
            kib = std::strtol(line + length + 1, nullptr, 10);
    std::fclose(status);
    return kib;
}

class ReceiveMemory : public VqPolicyServerTest {
protected:
    void ConfigureServer(int, VqTestServerConfig& config) override { config.quiet = true; }
};

} // namespace

TEST_F(ReceiveMemory, ALyingLengthOnEveryConnectionCostsNoMoreThanTheBytesThatArrived)
{
    const int kConnections = 2;
    VqHostilePeer peer(Port());
    CVqServerHandle server;
    VqTestServerSettings settings;
    settings.maxConnections = kConnections;
    ASSERT_EQ(VqInitServerHandle(server, peer.Port(), settings), 0);
    ASSERT_EQ(server.InitConnections(kConnections), 0);
    ASSERT_EQ(server.GetPoolCounts().open, kConnections);

    const long peakBefore = StatusKib("VmHWM");
    ASSERT_GT(peakBefore, 0);
    peer.Arm(VqHostilePeer::Script::LyingLength, kConnections);
    std::vector<std::thread> callers;
    std::vector<int> results(kConnections, -1);
    for (int i = 0; i < kConnections; ++i)
        callers.emplace_back([&, i] {
            VqTestRequestPacket request;
            results[i] = server.ProcessRequest(request, nullptr);
        });
    for (std::thread& caller : callers)
        caller.join();
    for (int result : results)
        EXPECT_EQ(result, 2);
    const long peakAfter = StatusKib("VmHWM");
    const long residentAfter = StatusKib("VmRSS");
    std::printf("peak resident %ld KiB -> %ld KiB, resident now %ld KiB\n", peakBefore, peakAfter,
                residentAfter);
    /* Each announced 2,097,152,000 bytes; none of them came. */
    EXPECT_LT(peakAfter - peakBefore, 16 * 1024);
}
