/*
 * Opens the loopback listening socket and hands out accepted connections. Open creates and binds
 * the socket itself, then passes it to the library's provider, which listens, accepts and closes
 * from then on. The port survives Close, so a caller can open the same one again.
 */
#include "VqTestListener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

bool CVqTestListener::Open(unsigned short port, std::string& error)
{
    Close();
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Lets the port be bound again while connections of an earlier listener still linger in
    // TIME_WAIT.
    int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = "cannot bind 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(s);
        return false;
    }
    // The provider holds the descriptor from here, so a failed listen closes through it and not
    // with ::close.
    m_provider.Init(s);
    int listenError = 0;
    if (m_provider.Listen(listenError) != 0) {
        error = std::string("listen: ") + std::strerror(listenError);
        m_provider.CloseConnection();
        return false;
    }
    // getsockname has overwritten address, so for a requested port 0 this is the port the system
    // picked.
    m_port = ntohs(address.sin_port);
    return true;
}

void CVqTestListener::Close()
{
    if (IsOpen())
        m_provider.CloseConnection();
}

int CVqTestListener::Accept(int& error)
{
    int connection = -1;
    if (m_provider.Accept(connection, error) != 0)
        return -1;
    /* The listener is non-blocking so the accept loop never sticks on a
       connection that went away; served connections block. */
    const int flags = ::fcntl(connection, F_GETFL);
    if (flags >= 0)
        ::fcntl(connection, F_SETFL, flags & ~O_NONBLOCK);
    return connection;
}
