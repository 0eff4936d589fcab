#ifndef VQ_TEST_AGENT_CLIENT_H
#define VQ_TEST_AGENT_CLIENT_H

#include <string>

#include "VqAgentTliCryptoProvider.h"
#include "VqTestMessages.h"

/* How one request over a test agent connection ended. */
enum class VqTestExchange {
    Ok,         /* the reply is in */
    SendFailed, /* the request did not go out */
    Closed,     /* the server closed the connection (or refused the frame) */
    Error,      /* a socket error, a reset among them */
    TimedOut,   /* no reply within the time-out */
    Unreadable  /* the reply did not decrypt or parse */
};

const char* VqTestExchangeName(VqTestExchange result);

/* One agent connection to a policy server on the loopback address, made with
   the library's agent side: the handshake, then one encrypted request and
   reply at a time. */
class CVqTestAgentClient {
public:
    CVqTestAgentClient() = default;
    ~CVqTestAgentClient();
    CVqTestAgentClient(const CVqTestAgentClient&) = delete;
    CVqTestAgentClient& operator=(const CVqTestAgentClient&) = delete;

    /* Connects to 127.0.0.1:port: 0, or the connect's errno. */
    int Connect(unsigned short port);
    /* VqAgentTli_TCPClientHandshake's result on the connected socket. */
    int Handshake(const char* agentName, const char* secret, unsigned long apiVersion);

    /* The secret and time the server handed out (after result 16). */
    const char* NewSecret() const { return m_newSecret; }
    long NewSecretTime() const { return m_newSecretTime; }

    VqTestExchange Request(const VqTestRequest& request, VqTestReply& reply, int timeoutSeconds);
    /* The maximum-message-size query as the agent sends it (code 140,
       header version 1024, no attributes); size as the agent reads it. */
    VqTestExchange QueryMaxMessageSize(long& size, int timeoutSeconds);

    void Close();
    int Socket() const { return m_socket; }

private:
    int m_socket = -1;
    CVqAgentTliCryptoProvider m_cipher;
    char m_newSecret[256] = {};
    long m_newSecretTime = 0;
};

#endif
