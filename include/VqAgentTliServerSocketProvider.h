#ifndef VQ_AGENT_TLI_SERVER_SOCKET_PROVIDER_H
#define VQ_AGENT_TLI_SERVER_SOCKET_PROVIDER_H

#include "vq_export.h"

/* Error value of the server-side socket helpers: no address could be used
   (none resolved, or none could be bound or reached). Every other error
   value is an errno. */
#define VQ_TLI_ERR_NO_ADDRESS 9999

/* The size of the buffer VqAgentTli_Server_Init fills. */
#define VQ_TLI_HOST_NAME_SIZE 64

/* The local host name into hostName (VQ_TLI_HOST_NAME_SIZE bytes); 0, or -1
   with *error = errno. */
VQ_CAPI int VqAgentTli_Server_Init(int* error, char* hostName);

/* A listening TCP socket of a server built on the library. */
class VQ_EXPORT CVqAgentTliServerSocketProvider {
public:
    CVqAgentTliServerSocketProvider();
    ~CVqAgentTliServerSocketProvider();

    CVqAgentTliServerSocketProvider(const CVqAgentTliServerSocketProvider&) = delete;
    CVqAgentTliServerSocketProvider& operator=(const CVqAgentTliServerSocketProvider&) = delete;

    /* One TCP socket bound to port on the wildcard address (IPv6 when the
       host can make IPv6 stream sockets, else IPv4). 0 with sockets a
       new[]-allocated array holding it (released by the caller with
       delete[]) and count 1; -1 with error VQ_TLI_ERR_NO_ADDRESS, sockets
       null and count 0 when nothing could be bound. The provider does not
       adopt the socket: hand it to Init. */
    int InitializeSockets(int& error, unsigned short port, int*& sockets, int& count);

    /* Adopts a socket (any held one is closed first); 0. */
    int Init(int socket);
    /* Closes the socket; close's result, -1 when none is held. */
    int CloseConnection();

    /* Listens with a backlog of 100: 0, or -1 with error = errno. Sets
       SO_KEEPALIVE when VQ_ENABLE_TCP_KEEPALIVE holds the number 1, and
       reports the keep-alive state to the transport trace file once per
       process. */
    int Listen(int& error);
    /* Accepts one connection: 0 with newSocket, or -1 with error = errno. */
    int Accept(int& newSocket, int& error);

    int GetSocket() const { return socket; }

private:
    int socket;
};

#endif
