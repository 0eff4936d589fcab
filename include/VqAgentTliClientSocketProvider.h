#ifndef VQ_AGENT_TLI_CLIENT_SOCKET_PROVIDER_H
#define VQ_AGENT_TLI_CLIENT_SOCKET_PROVIDER_H

#include "vq_export.h"

class CVqTliBuffer;
class CVqAgentTliCryptoProvider;
struct SHAREDSECRETINFO;

/* A connected socket with its peer's numeric address; owns the socket and
   closes it abortively when destroyed while still open. */
class VQ_EXPORT CVqAgentTliClientSocketProvider {
public:
    enum { PeerHostSize = 40 };

    explicit CVqAgentTliClientSocketProvider(int socket);
    ~CVqAgentTliClientSocketProvider();

    CVqAgentTliClientSocketProvider(const CVqAgentTliClientSocketProvider&) = delete;
    CVqAgentTliClientSocketProvider& operator=(const CVqAgentTliClientSocketProvider&) = delete;

    /* Reads the peer's numeric host and port; 0 ok, -1 for socket -1 or when
       the peer cannot be named. */
    int Init(int socket);

    int SendMsg(unsigned char* data, int length);
    int ReceiveBuffer(CVqTliBuffer& buf, int timeoutSeconds);
    int ReceiveMsg(unsigned char* buf, int size, int timeoutSeconds);

    unsigned char* Allocate_TLI_Buffer(int n);
    void Free_TLI_Buffer(unsigned char* p);

    /* Closes the socket: graceful lingers up to 10 seconds for unsent data,
       otherwise the connection is reset. */
    void CloseConnection(bool graceful);

    /* The responder side of the handshake on this socket (see VqHandshake.h
       for the look-up, the options and the results). The seed goes to the
       new cipher and is then wiped. */
    int Handshake(void* context,
                  int (*lookup)(void* context, const char* agentName, int op,
                                SHAREDSECRETINFO& info),
                  CVqAgentTliCryptoProvider* holder, unsigned char* seed, int seedLength,
                  int& agentVersion, unsigned char options);

    int GetSocket() const { return socket; }
    int GetPeerPort() const { return peerPort; }
    const char* GetPeerHost() const { return peerHost; }

private:
    int peerPort;
    char peerHost[PeerHostSize];
    int socket;
};

#endif
