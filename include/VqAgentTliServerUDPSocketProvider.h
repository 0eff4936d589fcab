#ifndef VQ_AGENT_TLI_SERVER_UDP_SOCKET_PROVIDER_H
#define VQ_AGENT_TLI_SERVER_UDP_SOCKET_PROVIDER_H

#include "VqAgentTliServerSocketProvider.h"
#include "vq_export.h"

/* The size of the host buffer ReceiveMsg fills. */
#define VQ_TLI_NUMERIC_HOST_SIZE 64

/* A bound datagram socket of a server built on the library. */
class VQ_EXPORT CVqAgentTliServerUDPSocketProvider {
public:
    CVqAgentTliServerUDPSocketProvider();
    ~CVqAgentTliServerUDPSocketProvider();

    CVqAgentTliServerUDPSocketProvider(const CVqAgentTliServerUDPSocketProvider&) = delete;
    CVqAgentTliServerUDPSocketProvider& operator=(const CVqAgentTliServerUDPSocketProvider&) = delete;

    /* Datagram sockets bound to port on every usable wildcard address (IPv6
       only when the host can make IPv6 datagram sockets). 0 with sockets a
       new[]-allocated array (released with delete[]) and count > 0; -1 with
       error VQ_TLI_ERR_NO_ADDRESS, sockets null and count 0 when none
       bound. The provider adopts none of them: hand one to Init. */
    int InitializeSockets(int& error, unsigned short port, int*& sockets, int& count);

    /* Adopts a socket (any held one is closed first); 0. */
    int Init(int socket);
    /* Shuts both directions down and closes; close's result, -1 when none
       is held. */
    int CloseConnection();

    /* Waits without a time-out for one datagram of at most size bytes: the
       byte count with the sender's numeric host (VQ_TLI_NUMERIC_HOST_SIZE
       bytes) and port; -1 with error = errno. */
    int ReceiveMsg(int& error, void* buf, int size, char* host, unsigned short& port);

    /* Sends one datagram to the first resolved address of host and port that
       takes it: the byte count; -1 with error = errno when every send
       failed, or VQ_TLI_ERR_NO_ADDRESS when host and port resolve to
       nothing. */
    int SendTo(int& error, void* data, int length, unsigned short port, const char* host);

    int GetSocket() const { return socket; }

private:
    int socket;
};

#endif
