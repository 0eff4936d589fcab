#ifndef VQ_HOST_CONFIG_TESTING_H
#define VQ_HOST_CONFIG_TESTING_H

#include <string.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "VqAgentAPI.h"
#include "VqAgentApiConfig.h"
#include "VqPolicyServerFixture.h"
#include "VqTempDir.h"

/* A host configuration file of the fixture's agent: its secret, one policy
   server (all three ports port), the object it names (none when empty) and
   whether dynamic updates are on. */
inline std::string WriteBootstrapFile(const VqTempDir& dir, unsigned short port,
                                      const std::string& object, bool dynamic,
                                      const std::string& name = "VqHost.conf")
{
    const std::string path = dir.file(name);
    const std::string p = std::to_string(port);
    std::ofstream out(path);
    out << "# host configuration\n"
        << "hostname=\"" << kVqFixtureAgent << "\"\n"
        << "sharedsecret=\"" << kVqFixtureSecret << "\"\n"
        << "sharedsecrettime=\"1600000000\"\n"
        << "policyserver=\"127.0.0.1," << p << "," << p << "," << p << "\"\n";
    if (!object.empty())
        out << "hostconfigobject=\"" << object << "\"\n";
    if (dynamic)
        out << "enabledynamichco=\"YES\"\n";
    return path;
}

/* One numbered cluster of a host configuration object: its block of
   servers (host,port texts) and, for the first block, the fail-over
   threshold behind it. */
inline void AddClusterBlock(std::vector<std::string>& object, int cluster,
                            const std::vector<std::string>& servers)
{
    object.push_back("cluster_" + std::to_string(cluster) + "=" + std::to_string(servers.size()));
    for (size_t i = 0; i < servers.size(); ++i)
        object.push_back("server" + std::to_string(i + 1) + "=" + servers[i]);
    object.push_back("failover=50");
}

inline std::string ServerText(const char* host, unsigned short port)
{
    return std::string(host) + "," + std::to_string(port);
}

/* A record filled by Vq_AgentApi_GetHostConfig, with its list; both are
   released at the end. */
struct HostConfigResult {
    Vq_AgentApi_Init_s init;
    long count = -7;
    Vq_AgentApi_Attribute_s* list = nullptr;

    HostConfigResult()
    {
        memset(&init, 0x5a, sizeof init);
        init.servers = nullptr;
    }
    ~HostConfigResult()
    {
        Vq_AgentApi_FreeServers(init.servers);
        Vq_AgentApi_FreeAttributes(count, list);
    }
    HostConfigResult(const HostConfigResult&) = delete;
    HostConfigResult& operator=(const HostConfigResult&) = delete;

    int Read(const std::string& path)
    {
        return Vq_AgentApi_GetHostConfig(&init, path.c_str(), &count, &list);
    }
};

#endif
