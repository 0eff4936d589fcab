#ifndef VQ_TEST_HOSTILE_PEER_H
#define VQ_TEST_HOSTILE_PEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>

/* A scripted peer in front of a policy server: it forwards an agent's
   connections byte for byte, and the server's frames one by one, until a
   script armed by the test spoils the next reply frame on any connection:

   - ReplayAfter: the reply, then a copy of it in the same write;
   - ReplayAhead: a copy of the connection's previous reply in front of the
     reply, in the same write;
   - ReplayLater: the reply, then a copy of it after a pause, while the
     connection sits idle;
   - Corrupt: the reply with its last byte flipped, so it fails its check;
   - CutShort: the first 6 bytes of the reply, then the connection closes;
   - LyingLength: a length field of 0x7D000000 in place of the reply, then
     silence on that connection.

   A copied frame is the server's own bytes: under a stateless session
   cipher it is an authentic reply, just not to the request it follows. */
class VqHostilePeer {
public:
    enum class Script {
        None,
        ReplayAfter,
        ReplayAhead,
        ReplayLater,
        Corrupt,
        CutShort,
        LyingLength
    };

    explicit VqHostilePeer(unsigned short target) : m_target(target)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = Loopback(0);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 16);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        if (::pipe(m_stop) != 0)
            m_stop[0] = m_stop[1] = -1;
        m_thread = std::thread([this] { Accept(); });
    }

    ~VqHostilePeer()
    {
        if (::write(m_stop[1], "x", 1) != 1) {
        }
        m_thread.join();
        for (std::thread& pair : m_pairs)
            pair.join();
        ::close(m_listener);
        ::close(m_stop[0]);
        ::close(m_stop[1]);
    }

    unsigned short Port() const { return m_port; }
    /* Spoils the next count reply frames, on whichever connections. */
    void Arm(Script script, int count = 1)
    {
        m_script = script;
        m_remaining = count;
    }
    /* Cuts reply frame n (1 the handshake's, 2 the size query's) of every
       connection short, as CutShort does. */
    void CutEveryConnectionAtReply(int n) { m_cutAt = n; }
    /* Reply frames spoilt so far. */
    int Spoilt() const { return m_spoilt; }

private:
    static sockaddr_in Loopback(unsigned short port)
    {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }

    static bool SendAll(int socket, const std::string& bytes)
    {
        return ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }

    void Accept()
    {
        for (;;) {
            pollfd wait[2] = {{m_listener, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(wait, 2, -1) < 0 || wait[1].revents)
                return;
            int agent = ::accept(m_listener, nullptr, nullptr);
            if (agent < 0)
                continue;
            int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address = Loopback(m_target);
            if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(agent);
                ::close(server);
                continue;
            }
            m_pairs.emplace_back([this, agent, server] {
                Forward(agent, server);
                ::close(agent);
                ::close(server);
            });
        }
    }

    /* What becomes of a connection after a reply frame. */
    enum class After { Forward, Silent, Close };

    /* Passes reply frame number index of its connection on, spoilt when a
       script is armed. */
    After PassReply(int agent, const std::string& frame, std::string& previous, int index)
    {
        int left = m_remaining.load();
        while (left > 0 && !m_remaining.compare_exchange_weak(left, left - 1)) {
        }
        Script script = left > 0 ? m_script.load() : Script::None;
        if (index == m_cutAt)
            script = Script::CutShort;
        if (script != Script::None)
            ++m_spoilt;
        bool sent = true;
        After after = After::Forward;
        switch (script) {
        case Script::None:
            sent = SendAll(agent, frame);
            break;
        case Script::ReplayAfter:
            sent = SendAll(agent, frame + frame);
            break;
        case Script::ReplayAhead:
            sent = SendAll(agent, (previous.empty() ? frame : previous) + frame);
            break;
        case Script::ReplayLater:
            sent = SendAll(agent, frame);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            sent = sent && SendAll(agent, frame);
            break;
        case Script::Corrupt: {
            std::string spoilt = frame;
            spoilt.back() = static_cast<char>(spoilt.back() ^ 0x5a);
            sent = SendAll(agent, spoilt);
            break;
        }
        case Script::CutShort:
            SendAll(agent, frame.substr(0, 6));
            after = After::Close;
            break;
        case Script::LyingLength:
            SendAll(agent, std::string("\x7d\x00\x00\x00", 4));
            after = After::Silent;
            break;
        }
        previous = frame;
        return sent ? after : After::Close;
    }

    void Forward(int agent, int server)
    {
        char buffer[65536];
        std::string pending, previous;
        int replies = 0;
        After after = After::Forward;
        for (;;) {
            pollfd fds[3] = {{agent, POLLIN, 0}, {server, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0 || fds[2].revents)
                return;
            if (fds[0].revents) {
                ssize_t n = ::recv(agent, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return;
                if (after == After::Forward && ::send(server, buffer, n, MSG_NOSIGNAL) != n)
                    return;
            }
            if (fds[1].revents) {
                ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return;
                pending.append(buffer, static_cast<size_t>(n));
                while (after == After::Forward && pending.size() >= 4) {
                    const unsigned char* p = reinterpret_cast<const unsigned char*>(pending.data());
                    const size_t length = (size_t(p[0]) << 24) | (size_t(p[1]) << 16) |
                                          (size_t(p[2]) << 8) | size_t(p[3]);
                    if (pending.size() < 4 + length)
                        break;
                    const std::string frame = pending.substr(0, 4 + length);
                    pending.erase(0, 4 + length);
                    after = PassReply(agent, frame, previous, ++replies);
                }
                if (after == After::Close)
                    return;
                if (after == After::Silent)
                    pending.clear();
            }
        }
    }

    unsigned short m_target;
    unsigned short m_port = 0;
    int m_listener = -1;
    int m_stop[2] = {-1, -1};
    std::atomic<Script> m_script{Script::None};
    std::atomic<int> m_remaining{0};
    std::atomic<int> m_cutAt{0};
    std::atomic<int> m_spoilt{0};
    std::thread m_thread;
    std::list<std::thread> m_pairs; /* touched by the accept thread alone until joined */
};

#endif
