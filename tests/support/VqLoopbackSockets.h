#ifndef VQ_TEST_LOOPBACK_SOCKETS_H
#define VQ_TEST_LOOPBACK_SOCKETS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

/* Two ends of one connected TCP connection on 127.0.0.1, both closed by the
   destructor unless a test closed (and set to -1) one itself. */
struct VqLoopbackPair {
    int client = -1;
    int server = -1;
    int listenPort = 0;

    VqLoopbackPair()
    {
        int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (listener >= 0)
                ::close(listener);
            return;
        }
        listenPort = ntohs(address.sin_port);
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        if (client >= 0 && ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            server = ::accept(listener, nullptr, nullptr);
        ::close(listener);
    }

    ~VqLoopbackPair()
    {
        CloseClient();
        CloseServer();
    }

    bool Ok() const { return client >= 0 && server >= 0; }

    void CloseClient()
    {
        if (client >= 0)
            ::close(client);
        client = -1;
    }

    void CloseServer()
    {
        if (server >= 0)
            ::close(server);
        server = -1;
    }

    VqLoopbackPair(const VqLoopbackPair&) = delete;
    VqLoopbackPair& operator=(const VqLoopbackPair&) = delete;
};

#endif
