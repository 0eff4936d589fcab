/*
 * Checks how CheckConnectionStatus waits for a set of non-blocking connects and how
 * CheckWritableConnections judges one round of poll results. Loopback sockets supply connects that
 * succeed or are refused, and the read end of a pipe acts as one that stays pending. A test fills
 * Socket_Set_s entries, runs the check, then looks at the sock and writable fields it left and at
 * the messages the trace capture recorded. A socket still in its entry after the check is the
 * test's to close; a refused one has already been closed and its sock set to -1.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "VqConnectionStatus.h"
#include "VqTraceCapture.h"

namespace {

/* A loopback listener; port 0 until it listens. */
struct Listener {
    int fd = -1;
    int port = 0;
    Listener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        // sin_port stays zero, so bind picks a free port and getsockname reads back which one.
        // Nothing ever accepts: the kernel completes a client's handshake into the listen backlog,
        // which is enough for its connect to finish.
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 8) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~Listener() { Close(); }
    void Close()
    {
        if (fd >= 0)
            close(fd);
        // A test may call Close before the destructor does. Without this reset the second call
        // would close the same number again, by then perhaps another descriptor.
        fd = -1;
    }
};

/* A non-blocking connect to 127.0.0.1:port, left in progress or done. */
int startConnect(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The flag has to be set before connect, which would otherwise block until the outcome is
    // known and leave nothing in progress to check.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

bool isOpenDescriptor(int fd) { return fcntl(fd, F_GETFD) != -1; }

/* The read end of a pipe never becomes writable: a connect that never completes. */
struct NeverWritable {
    int ends[2] = {-1, -1};
    NeverWritable() { EXPECT_EQ(pipe(ends), 0); }
    ~NeverWritable()
    {
        close(ends[0]);
        close(ends[1]);
    }
    int fd() const { return ends[0]; }
};

bool hasMessage(const VqTraceCapture& capture, const std::string& message)
{
    for (const auto& text : capture.RecordMessages())
        if (text == message)
            return true;
    return false;
}

} // namespace

TEST(ConnectionStatus, ReadyOnceEnoughConnectsComplete)
{
    VqTraceCapture capture;
    capture.TraceAll();
    Listener listener;
    ASSERT_NE(listener.port, 0);
    NeverWritable pending;
    Socket_Set_s set[3];
    set[0].sock = startConnect(listener.port);
    set[2].sock = pending.fd(); /* entry 1 has no socket */
    ASSERT_GE(set[0].sock, 0);

    EXPECT_EQ(CheckConnectionStatus(set, 3, 1), VQ_CONN_STATUS_READY);
    EXPECT_TRUE(set[0].writable);
    EXPECT_FALSE(set[1].writable);
    EXPECT_FALSE(set[2].writable);
    EXPECT_EQ(set[2].sock, pending.fd()); /* not writable yet, left to the caller */
    EXPECT_TRUE(hasMessage(capture, "select returned nSelectStatus=1"));
    close(set[0].sock);
}

TEST(ConnectionStatus, RefusedConnectIsClosedAndNotCounted)
{
    VqTraceCapture capture;
    capture.TraceAll();
    Listener closed;
    int port = closed.port;
    closed.Close(); /* nobody listens there now */
    Socket_Set_s set[1];
    set[0].sock = startConnect(port);
    if (set[0].sock < 0)
        GTEST_SKIP() << "the connect was refused at once";
    // The check overwrites sock with -1, so the number is kept for the descriptor test and the
    // expected message.
    int fd = set[0].sock;

    /* Threshold 0, as a single new connection uses it: the first poll with
       any event ends the wait, and the pending error removes the socket. */
    EXPECT_EQ(CheckConnectionStatus(set, 1, 0), VQ_CONN_STATUS_READY);
    EXPECT_EQ(set[0].sock, -1);
    EXPECT_FALSE(set[0].writable);
    EXPECT_FALSE(isOpenDescriptor(fd));
    EXPECT_TRUE(hasMessage(capture, "ERROR: getsockopt returned that 0th socket [FD#" + std::to_string(fd) +
                                        "] is not reachable"));
}

TEST(ConnectionStatus, TimesOutAfterTheCountedBudget)
{
    VqTraceCapture capture;
    capture.TraceAll();
    Listener listener;
    NeverWritable pending;
    Socket_Set_s set[2];
    set[0].sock = startConnect(listener.port);
    set[1].sock = pending.fd();

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CheckConnectionStatus(set, 2, 2), VQ_CONN_STATUS_TIMEOUT);
    auto elapsed = std::chrono::steady_clock::now() - start;

    /* One socket writable at once is not enough: every poll returns early,
       so only the ten 200 ms sleeps count, not the polls. */
    EXPECT_GE(elapsed, std::chrono::milliseconds(1990));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3500));
    // A timeout marks no entry as writable, not even this one, whose connect had completed.
    EXPECT_FALSE(set[0].writable);
    EXPECT_EQ(set[1].sock, pending.fd());
    EXPECT_TRUE(hasMessage(capture, "select returned nSelectStatus=0"));
    EXPECT_TRUE(hasMessage(capture, "TIMEOUT before we get enough writable connections"));
    close(set[0].sock);
}

TEST(ConnectionStatus, BadCountIsAPollError)
{
    Socket_Set_s set[1];
    EXPECT_EQ(CheckConnectionStatus(set, -1, 1), VQ_CONN_STATUS_POLL_ERROR);
}

TEST(ConnectionStatus, ExceptionWithoutWritabilityIsOnlyTraced)
{
    VqTraceCapture capture;
    capture.TraceAll();
    NeverWritable pending;
    Socket_Set_s set[2];
    set[1].sock = pending.fd();
    // The poll result is written by hand, so no real poll is involved. fds[i] belongs to set[i],
    // and fd -1 matches entry 0, which has no socket.
    pollfd fds[2] = {};
    fds[0].fd = -1;
    fds[1].fd = pending.fd();
    fds[1].revents = POLLHUP;

    // No entry is writable, so 0 falls short of the threshold 1 but meets the threshold 0. Neither
    // call closes the socket that has the exception.
    EXPECT_FALSE(CheckWritableConnections(fds, set, 2, 1));
    EXPECT_TRUE(CheckWritableConnections(fds, set, 2, 0));
    EXPECT_EQ(set[1].sock, pending.fd());
    EXPECT_TRUE(isOpenDescriptor(pending.fd()));
    EXPECT_TRUE(hasMessage(capture, "ERROR: Exception set on 1th socket [FD#" + std::to_string(pending.fd()) + "]"));
}
