#ifndef VQ_CONFIG_READER_TESTING_H
#define VQ_CONFIG_READER_TESTING_H

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "VqAgentApiConfig.h"
#include "VqTempDir.h"

/* An initialisation record filled by a reader; its server array goes with
   it. */
struct ReadRecord {
    Vq_AgentApi_Init_s init;

    ReadRecord() { std::memset(&init, 0x5a, sizeof init); init.servers = nullptr; }
    ~ReadRecord() { Vq_AgentApi_FreeServers(init.servers); }
    ReadRecord(const ReadRecord&) = delete;
    ReadRecord& operator=(const ReadRecord&) = delete;

    Vq_AgentApi_Init_s* operator->() { return &init; }
    Vq_AgentApi_Init_s* get() { return &init; }
};

/* A FIFO where a configuration file is expected; a reader that blocks on
   it is ended by SIGALRM after a few seconds, failing the case. */
inline std::string MakeFifoInstead(const VqTempDir& dir, const std::string& name)
{
    const std::string path = dir.file(name);
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    ::alarm(5);
    return path;
}

inline std::string WriteTextFile(const VqTempDir& dir, const std::string& name,
                                 const std::string& text)
{
    const std::string path = dir.file(name);
    std::ofstream out(path, std::ios::binary);
    out << text;
    return path;
}

/* What one server of a filled record should hold. */
struct ExpectedServer {
    std::string host;
    int64_t port, port2, port3;
    int64_t clusterNumber;
    int64_t minConnections, maxConnections, newConnectionStep, requestTimeout;
};

inline void ExpectServers(const Vq_AgentApi_Init_s& init, const std::vector<ExpectedServer>& expected)
{
    ASSERT_EQ(init.serverCount, static_cast<int64_t>(expected.size()));
    ASSERT_NE(init.servers, nullptr);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("server " + std::to_string(i));
        const Vq_AgentApi_Server_s& s = init.servers[i];
        const ExpectedServer& e = expected[i];
        EXPECT_EQ(std::string(s.host), e.host);
        EXPECT_EQ(s.port, e.port);
        EXPECT_EQ(s.port2, e.port2);
        EXPECT_EQ(s.port3, e.port3);
        EXPECT_EQ(s.clusterNumber, e.clusterNumber);
        EXPECT_EQ(s.minConnections, e.minConnections);
        EXPECT_EQ(s.maxConnections, e.maxConnections);
        EXPECT_EQ(s.newConnectionStep, e.newConnectionStep);
        EXPECT_EQ(s.requestTimeout, e.requestTimeout);
        EXPECT_EQ(s.reserved1 | s.reserved2 | s.reserved3, 0);
    }
    /* The array carries one zeroed record more than the servers. */
    const Vq_AgentApi_Server_s& spare = init.servers[expected.size()];
    EXPECT_EQ(spare.host[0], '\0');
    EXPECT_EQ(spare.port, 0);
}

/* Brings a handle up from a filled record and takes it down again. */
inline void ExpectHandleComesUp(Vq_AgentApi_Init_s& init)
{
    Vq_AgentApi_Handle_s* handle = nullptr;
    ASSERT_EQ(Vq_AgentApi_Init(&init, &handle), 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(Vq_AgentApi_GetAgentPSConnectionStatus(handle), 1);
    EXPECT_EQ(Vq_AgentApi_UnInit(&handle), 0);
}

#endif
