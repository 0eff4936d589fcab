/*
 * Turns fuzz input into a call of one of three configuration readers and aborts when the resulting
 * record breaks its rules. The first byte picks both the reader and a variant flag, and the rest
 * is the text to parse. Each fuzz function zeroes a record, runs its reader and passes the result
 * to finish, which checks the record and then releases its servers.
 */
#include "VqConfigFuzzEntry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "VqAgentApiConfig.h"
#include "VqConfigFile.h"
#include "VqConfigReaders.h"

namespace {

/* A record a reader accepted: servers present and each one usable. */
void checkAccepted(const Vq_AgentApi_Init_s& init, int64_t minCluster, int64_t maxCluster)
{
    // Count and pointer are checked first because the loop below indexes servers with them.
    if (init.serverCount < 1 || init.serverCount > VQ_AGENTAPI_MAX_SERVERS || !init.servers)
        std::abort();
    // strnlen returning the full array size means that no terminator was found.
    if (strnlen(init.agentName, sizeof init.agentName) == sizeof init.agentName ||
        strnlen(init.sharedSecret, sizeof init.sharedSecret) == sizeof init.sharedSecret)
        std::abort();
    for (int64_t i = 0; i < init.serverCount; ++i) {
        const Vq_AgentApi_Server_s& server = init.servers[i];
        const size_t hostLength = strnlen(server.host, sizeof server.host);
        if (hostLength == 0 || hostLength == sizeof server.host)
            std::abort();
        // Port 0 passes; only values outside 0 to 65535 abort.
        for (int64_t port : {server.port, server.port2, server.port3})
            if (port < 0 || port > 65535)
                std::abort();
        if (server.clusterNumber < minCluster || server.clusterNumber > maxCluster)
            std::abort();
    }
}

void checkRejected(const Vq_AgentApi_Init_s& init)
{
    // The record started zeroed, so a pointer here was left behind by a reader that reported
    // failure.
    if (init.servers)
        std::abort();
}

/* Checks what a reader made of init and releases its servers; accepted
   cluster numbers lie between minCluster and maxCluster. */
void finish(int result, Vq_AgentApi_Init_s& init, int64_t minCluster, int64_t maxCluster)
{
    if (result == 0)
        checkAccepted(init, minCluster, maxCluster);
    else
        checkRejected(init);
    Vq_AgentApi_FreeServers(init.servers);
}

void fuzzHostFile(const char* text, size_t size, bool referenced)
{
    CVqConfigFile file;
    if (!file.ParseText(text, size))
        return;
    Vq_AgentApi_Init_s init;
    std::memset(&init, 0, sizeof init);
    init.version = VQ_AGENTAPI_VERSION_BOOTSTRAP;
    if (referenced)
        std::strcpy(init.sharedSecret, "{HF}/etc/VqHost.conf");
    char hco[VQ_AGENTAPI_HCO_NAME_SIZE] = "";
    bool dynamic = false;
    const int result = VqBootStrapFromFile(file, init, hco, referenced, dynamic);
    // The name buffer must stay terminated whether the reader succeeded or not.
    if (strnlen(hco, sizeof hco) == sizeof hco)
        std::abort();
    finish(result, init, 1, VQ_AGENTAPI_MAX_SERVERS);
}

void fuzzHostObject(const char* text, size_t size, bool requireSecret)
{
    std::vector<Vq_AgentApi_Attribute_s> parsed;
    // Text "a\n" gives two attributes, "a" and an empty one, and empty text gives one, so parsed
    // is never empty.
    for (size_t start = 0; start <= size;) {
        const char* end = static_cast<const char*>(std::memchr(text + start, '\n', size - start));
        const size_t length = end ? static_cast<size_t>(end - (text + start)) : size - start;
        Vq_AgentApi_Attribute_s attribute = {};
        const bool otherId = length > 0 && text[start] == '!';
        attribute.id = otherId ? 9 : 144;
        attribute.valueLength = static_cast<int64_t>(length);
        // The values and the list are allocated here and released through
        // Vq_AgentApi_FreeAttributes.
        attribute.value = new char[length + 1];
        std::memcpy(attribute.value, text + start, length);
        attribute.value[length] = '\0';
        parsed.push_back(attribute);
        start += length + 1;
        if (!end)
            break;
    }
    Vq_AgentApi_Attribute_s* list = new Vq_AgentApi_Attribute_s[parsed.size()];
    for (size_t i = 0; i < parsed.size(); ++i)
        list[i] = parsed[i];
    const long count = static_cast<long>(parsed.size());

    Vq_AgentApi_Init_s init;
    std::memset(&init, 0, sizeof init);
    init.version = VQ_AGENTAPI_VERSION_CLUSTERS;
    std::strcpy(init.agentName, "agent");
    if (requireSecret)
        std::strcpy(init.sharedSecret, "secret");
    const int result = ParseHostConfigAttributes(&init, count, &list, requireSecret);
    // The list must survive success and be null after a failure.
    if ((result == 0) != (list != nullptr))
        std::abort();
    /* Numbered clusters or one per server: never below 1. */
    finish(result, init, 1, VQ_AGENTAPI_MAX_SERVERS);
    Vq_AgentApi_FreeAttributes(count, list);
}

void fuzzTextFile(const char* text, size_t size, bool askName)
{
    if (size == 0)
        return;
    // The cast is harmless to the input because mode "r" only reads.
    std::FILE* file = fmemopen(const_cast<char*>(text), size, "r");
    if (!file)
        return;
    Vq_AgentApi_Init_s init;
    std::memset(&init, 0, sizeof init);
    const int result = VqTextConfigFromFile(file, init, askName ? "a1" : nullptr);
    std::fclose(file);
    // This format has no clusters to number, so only 0 is accepted.
    finish(result, init, 0, 0);
}

} // namespace

int VqFuzzConfigParsers(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    // Both choices share one byte: 0x81 is 129, which selects the host file with the flag set,
    // while 0x80 selects the text file.
    const bool flag = (data[0] & 0x80) != 0;
    switch (data[0] % 3) {
    case 0:
        fuzzHostFile(text, length, flag);
        break;
    case 1:
        fuzzHostObject(text, length, flag);
        break;
    default:
        fuzzTextFile(text, length, flag);
        break;
    }
    return 0;
}
