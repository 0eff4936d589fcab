// An agent in a few steps, on the library's agent side: connect to a policy
// server, run the handshake, then send one request packet encrypted with the
// connection's session cipher and print the reply.
//
//   vq_example_agent --port N --agent NAME --secret-file PATH
//                    [--host ADDRESS] [--api-version 0x600|0x606] [--request CODE]
//
// Without --request it sends the maximum-message-size query (code 140) that
// every connection starts with. The secret is read from the first line of a
// file, so it never shows on a command line. Exit status 0 when the server
// accepted, 1 otherwise.

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "VqAgentTliCryptoProvider.h"
#include "VqAgentTliIO.h"
#include "VqAgentTliPacket.h"
#include "VqFips140Mode.h"
#include "VqHandshake.h"
#include "VqProtocol.h"

namespace {

const int kReplyTimeoutSeconds = 30;

struct Arguments {
    std::string host = "127.0.0.1";
    std::string port;
    std::string agent;
    std::string secretFile;
    unsigned long apiVersion = 0x600;
    int request = VQ_REQ_MAX_MESSAGE_SIZE;
};

bool ReadArguments(int argc, char** argv, Arguments& a)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--host")
            a.host = value;
        else if (option == "--port")
            a.port = value;
        else if (option == "--agent")
            a.agent = value;
        else if (option == "--secret-file")
            a.secretFile = value;
        else if (option == "--api-version")
            a.apiVersion = std::strtoul(value, nullptr, 0);
        else if (option == "--request")
            a.request = std::atoi(value);
        else
            return false;
    }
    return argc % 2 == 1 && !a.port.empty() && !a.agent.empty() && !a.secretFile.empty() &&
           a.request > 0 && a.request < 256;
}

int ConnectTo(const std::string& host, const std::string& port)
{
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        return -1;
    int s = -1;
    for (addrinfo* a = found; a != nullptr && s < 0; a = a->ai_next) {
        s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s >= 0 && connect(s, a->ai_addr, a->ai_addrlen) != 0) {
            close(s);
            s = -1;
        }
    }
    freeaddrinfo(found);
    return s;
}

/* The request: the size query carries nothing; any other code the agent
   name (200) and the profiling flag (134), as every request ends with. */
bool BuildRequest(const Arguments& a, CVqAgentTliPacket& packet)
{
    if (a.request == VQ_REQ_MAX_MESSAGE_SIZE)
        return packet.SetHdr(VQ_SIZE_QUERY_HEADER_VERSION, VQ_REQ_MAX_MESSAGE_SIZE);
    return packet.SetReqAttr(VQ_ATTR_AGENT_NAME, a.agent.data(), static_cast<int>(a.agent.size())) &&
           packet.SetReqAttr(VQ_ATTR_PROFILING, "FALSE", 5) && packet.SetHdr(a.apiVersion, a.request);
}

/* Sends the packet and reads the reply into it; the reply code, or -1. */
int Exchange(int s, CVqAgentTliCryptoProvider& cipher, CVqAgentTliPacket& packet, CVqTliBuffer& reply)
{
    CVqTliBuffer record(CVqTliBuffer::kMaxAllowedSize, CVqTliBuffer::kMinBlockSize);
    long length = 0;
    if (cipher.Encrypt(packet.GetDataLength(), packet.GetBuffer(), record, &length) != 0 ||
        VqAgentTli_TCPSendMsg(&s, record.GetBuffer(), static_cast<int>(length)) != length) {
        std::fprintf(stderr, "example agent: the request could not be sent\n");
        return -1;
    }
    const int received = VqAgentTli_TCPReceiveBuf(&s, &record, kReplyTimeoutSeconds);
    if (received <= 0) {
        std::fprintf(stderr, "example agent: no reply (%s)\n",
                     received == VQ_TLI_RECV_TIMEOUT ? "time-out" : "connection closed or failed");
        return -1;
    }
    if (cipher.Decrypt(received, record.GetBuffer(), reply, &length) != 0 || length <= 0) {
        std::fprintf(stderr, "example agent: the reply does not decrypt\n");
        return -1;
    }
    CVqAgentTliPacket view(reply.GetBuffer(), reply.GetBufferSize(), length, VQ_PACKET_VERSION);
    VqAgentTli_Hdr_s header;
    if (!view.GetHdr(header, true))
        return -1;
    std::printf("reply code %u, %u attributes\n", header.code, header.attributeCount);
    VqAgentTli_RespAttr_s attr;
    if (packet.GetBuffer()[0] == VQ_REQ_MAX_MESSAGE_SIZE && header.code == VQ_REPLY_ACCEPT && view.GetRespAttr(attr)) {
        // The size travels as the 8 bytes of a 64-bit value in the agent's byte order.
        int64_t size = 0;
        std::memcpy(&size, attr.value, std::min<std::size_t>(attr.valueLength, sizeof size));
        std::printf("maximum message size %lld\n", static_cast<long long>(size));
    }
    return header.code;
}

} // namespace

int main(int argc, char** argv)
{
    Arguments a;
    if (!ReadArguments(argc, argv, a)) {
        std::fprintf(stderr, "usage: %s --port N --agent NAME --secret-file PATH [--host ADDRESS]"
                             " [--api-version 0x600|0x606] [--request CODE]\n", argv[0]);
        return 2;
    }
    char secret[VQ_HANDSHAKE_SECRET_SIZE] = {};
    {
        std::ifstream file(a.secretFile);
        if (!file.getline(secret, sizeof secret) || secret[0] == '\0') {
            std::fprintf(stderr, "example agent: no secret in %s\n", a.secretFile.c_str());
            return 1;
        }
    }

    // An agent settles its FIPS mode before its first cryptographic call.
    CVqFips140Mode::resolveSetting();
    int s = ConnectTo(a.host, a.port);
    if (s < 0) {
        std::fprintf(stderr, "example agent: cannot connect to %s:%s\n", a.host.c_str(), a.port.c_str());
        explicit_bzero(secret, sizeof secret);
        return 1;
    }
    CVqAgentTliCryptoProvider cipher;
    char newSecret[VQ_HANDSHAKE_SECRET_SIZE] = {};
    long newSecretTime = 0;
    const int handshake = VqAgentTli_TCPClientHandshake(&s, &cipher, a.apiVersion, a.agent.c_str(), secret,
                                                        newSecret, &newSecretTime);
    explicit_bzero(secret, sizeof secret);
    explicit_bzero(newSecret, sizeof newSecret);
    std::printf("handshake result %d%s\n", handshake,
                handshake == VQ_HANDSHAKE_NEW_SECRET ? " (the server handed out a new secret)" : "");
    int code = -1;
    if (handshake == VQ_HANDSHAKE_OK || handshake == VQ_HANDSHAKE_NEW_SECRET) {
        CVqAgentTliPacket packet(VQ_PACKET_VERSION);
        CVqTliBuffer reply(CVqTliBuffer::kMaxAllowedSize, CVqTliBuffer::kMinBlockSize);
        if (BuildRequest(a, packet))
            code = Exchange(s, cipher, packet, reply);
        reply.ZeroFill();
    }
    close(s);
    return code == VQ_REPLY_ACCEPT ? 0 : 1;
}
