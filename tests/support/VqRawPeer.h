#ifndef VQ_TEST_RAW_PEER_H
#define VQ_TEST_RAW_PEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

/* The far end of connection-API tests on 127.0.0.1: a listener on a free
   port and raw byte I/O on what it accepts, with time limits so a fault
   fails the test instead of hanging it. */
class VqRawListener {
public:
    VqRawListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 16) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~VqRawListener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    VqRawListener(const VqRawListener&) = delete;
    VqRawListener& operator=(const VqRawListener&) = delete;

    unsigned port() const { return m_port; }

    /* An accepted connection, or -1 when none comes within timeoutMs. */
    int Accept(int timeoutMs = 5000) const
    {
        pollfd entry = {m_fd, POLLIN, 0};
        if (::poll(&entry, 1, timeoutMs) != 1)
            return -1;
        return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    /* Whether a connection waits to be accepted. */
    bool Pending(int timeoutMs = 0) const
    {
        pollfd entry = {m_fd, POLLIN, 0};
        return ::poll(&entry, 1, timeoutMs) == 1;
    }

private:
    int m_fd = -1;
    unsigned m_port = 0;
};

/* One accepted connection, closed at the end. */
class VqRawConnection {
public:
    explicit VqRawConnection(int fd = -1) : m_fd(fd) {}
    ~VqRawConnection() { Close(); }
    VqRawConnection(const VqRawConnection&) = delete;
    VqRawConnection& operator=(const VqRawConnection&) = delete;

    int fd() const { return m_fd; }
    bool Ok() const { return m_fd >= 0; }
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    /* Takes over fd in place of the current connection. */
    void Reset(int fd)
    {
        Close();
        m_fd = fd;
    }

    bool Write(const std::string& bytes) const
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    /* Exactly count bytes, or fewer when the peer closed or timeoutMs passed
       without data. */
    std::string Read(size_t count, int timeoutMs = 5000) const
    {
        std::string bytes;
        char chunk[65536];
        while (bytes.size() < count) {
            pollfd entry = {m_fd, POLLIN, 0};
            if (::poll(&entry, 1, timeoutMs) != 1)
                break;
            const size_t want =
                count - bytes.size() < sizeof chunk ? count - bytes.size() : sizeof chunk;
            const ssize_t n = ::recv(m_fd, chunk, want, 0);
            if (n <= 0)
                break;
            bytes.append(chunk, static_cast<size_t>(n));
        }
        return bytes;
    }

    /* One transport frame (header and payload), or what arrived of it. */
    std::string ReadFrame(int timeoutMs = 5000) const
    {
        std::string header = Read(10, timeoutMs);
        if (header.size() < 10)
            return header;
        const uint32_t length = BigEndian(header, 2);
        return length < 10 ? header : header + Read(length - 10, timeoutMs);
    }

    /* True when the peer closed (end of stream) within timeoutMs. */
    bool SeesEnd(int timeoutMs = 5000) const
    {
        pollfd entry = {m_fd, POLLIN, 0};
        if (::poll(&entry, 1, timeoutMs) != 1)
            return false;
        char byte;
        return ::recv(m_fd, &byte, 1, MSG_PEEK) == 0;
    }

    static uint32_t BigEndian(const std::string& bytes, size_t at)
    {
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        return value;
    }

private:
    int m_fd;
};

/* Wire forms of the two lower connection-API layers. */
inline std::string VqBigEndian32(uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 3; i >= 0; --i) {
        bytes[static_cast<size_t>(i)] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    return bytes;
}

/* A transport frame around payload. */
inline std::string VqTransportFrame(const std::string& payload)
{
    return std::string("\x01\x01", 2) + VqBigEndian32(static_cast<uint32_t>(10 + payload.size())) +
           std::string(4, '\0') + payload;
}

/* An IPC packet for providerId around a channel packet. */
inline std::string VqIpcPacket(uint32_t providerId, const std::string& packet)
{
    return std::string("\x01\x01", 2) + VqBigEndian32(static_cast<uint32_t>(19 + packet.size())) +
           std::string(9, '\0') + VqBigEndian32(providerId) + packet;
}

#endif
