#ifndef VQ_TEST_SERVER_HANDLE_TESTING_H
#define VQ_TEST_SERVER_HANDLE_TESTING_H

#include <string.h>

#include <array>
#include <string>

#include "VqAgentTliPacket.h"
#include "VqFips140Mode.h"
#include "VqPolicyServerFixture.h"
#include "VqProtocol.h"
#include "VqSecretMask.h"
#include "VqServerHandle.h"

/* Settings of a server handle under test; short time-outs throughout. */
struct VqTestServerSettings {
    const char* host = "127.0.0.1";
    int maxConnections = 2;
    int minConnections = 1;
    int connectionStep = 1;
    int requestTimeout = 1;
    long apiVersion = kVqLegacyApiVersion;
    bool roundRobin = false;
    long dnsLookupInterval = 0;
    const char* secret = kVqFixtureSecret;
    const CVqConfigFileManager* manager = nullptr;
};

/* The 256-byte masked field a server handle is given for secret. The FIPS
   mode is settled first, as the agent's set-up does before any digest. */
inline std::array<char, 256> VqMaskedSecret(const char* secret, const char* agent)
{
    CVqFips140Mode::resolveSetting();
    std::array<char, 256> field{};
    strncpy(field.data(), secret, field.size() - 1);
    VqMaskSharedSecret(reinterpret_cast<unsigned char*>(field.data()), field.size(), agent);
    return field;
}

inline int VqInitServerHandle(CVqServerHandle& server, unsigned short port,
                              const VqTestServerSettings& s = VqTestServerSettings())
{
    std::array<char, 256> masked = VqMaskedSecret(s.secret, kVqFixtureAgent);
    std::string host = s.host;
    return server.Init(&host[0], port, kVqFixtureAgent, masked.data(), s.manager,
                       s.maxConnections, s.minConnections, s.connectionStep, s.requestTimeout,
                       s.apiVersion, 0, -1, s.roundRobin, s.dnsLookupInterval);
}

/* A request packet of code with no attributes, as the request operations
   build it. */
class VqTestRequestPacket : public CVqAgentTliPacket {
public:
    explicit VqTestRequestPacket(int code = 1) : CVqAgentTliPacket(VQ_PACKET_VERSION)
    {
        SetHdr(static_cast<long>(kVqLegacyApiVersion), code);
    }

    /* The reply's code, or -1 when no header can be read. */
    int ReplyCode()
    {
        SetDirection(DIR_READ);
        VqAgentTli_Hdr_s header;
        return GetHdr(header, true) ? header.code : -1;
    }
};

/* A request of code 1 carrying a tag of its own, for a server whose policy
   echoes code 1: a reply shows whose request it answers. */
class VqTaggedRequest : public CVqAgentTliPacket {
public:
    static const int kTagAttribute = VQ_ATTR_AGENT_NAME;

    VqTaggedRequest(const std::string& tag, long headerVersion)
        : CVqAgentTliPacket(VQ_PACKET_VERSION)
    {
        SetReqAttr(kTagAttribute, tag.data(), static_cast<int>(tag.size()));
        SetHdr(headerVersion, VQ_REQ_LOGIN);
    }

    /* The tag the reply carries, empty when there is none. */
    std::string ReplyTag()
    {
        SetDirection(DIR_READ);
        VqAgentTli_Hdr_s header;
        VqAgentTli_RespAttr_s attribute;
        if (!GetHdr(header, true) || header.code != 2)
            return "";
        while (GetRespAttr(attribute))
            if (attribute.id == kTagAttribute && attribute.value)
                return std::string(static_cast<const char*>(attribute.value),
                                   static_cast<size_t>(attribute.valueLength));
        return "";
    }
};

#endif
