/*
 * Follows connection slots from opening to release over real loopback sockets, and checks two
 * small transport helpers. The tests watch both ends: the slot's fields and descriptor on one
 * side, and what the peer's next read reports on the other. That read tells a reset connection
 * from an orderly shutdown, which is the main difference between closing a slot and merely
 * shutting it. Once Init has taken a socket, the test sets its own copy in the pair to -1, as the
 * slot is then the owner.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "VqConnection.h"
#include "VqLoopbackSockets.h"
#include "VqTraceCapture.h"

namespace {

// The answer holds only until the number is reused, so a test must ask before it opens another
// descriptor.
bool isOpenDescriptor(int fd) { return fcntl(fd, F_GETFD) != -1; }

/* What the peer's next read reports: the byte count, or -errno. */
long peerRead(int fd)
{
    char byte;
    // A result of 0 means that the other side ended its stream in an orderly way, while
    // -ECONNRESET means that the connection was reset.
    ssize_t n = recv(fd, &byte, 1, 0);
    return n < 0 ? -errno : n;
}

} // namespace

TEST(ConnectionSlot, OpensOnceAndReleasesSocketAndCipherHolder)
{
    VqLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    CVqConnection slot;
    EXPECT_EQ(slot.m_State, CVqConnection::STATE_CN_CLOSED);
    EXPECT_EQ(slot.m_RetryState, CVqConnection::RETRY_CN_NONE);
    EXPECT_EQ(slot.m_Socket, -1);
    EXPECT_EQ(slot.m_pCrypto, nullptr);
    EXPECT_EQ(slot.m_LastFreed + slot.m_TimedOutAt + slot.m_RequestStart, 0);
    EXPECT_EQ(slot.m_Buffer.GetMaxAllowedSize(), 2097152000L);
    EXPECT_EQ(slot.m_Buffer.GetBufferSize(), 0) << "a closed slot holds no buffer";

    slot.Release(); /* closed: nothing to do */
    EXPECT_EQ(slot.m_State, CVqConnection::STATE_CN_CLOSED);

    // Stale values are planted so that the checks after Init can tell which fields it clears and
    // which it keeps.
    slot.m_LastFreed = 11;
    slot.m_TimedOutAt = 12;
    slot.m_RetryState = CVqConnection::RETRY_CN_PENDING;
    ASSERT_TRUE(slot.Init(pair.client));
    int socket = pair.client;
    pair.client = -1; /* the slot owns it now */
    EXPECT_EQ(slot.m_State, CVqConnection::STATE_CN_BUSY);
    EXPECT_EQ(slot.m_Socket, socket);
    ASSERT_NE(slot.m_pCrypto, nullptr);
    EXPECT_GE(slot.m_Buffer.GetBufferSize(), 32784L); /* allocated with the connection */
    EXPECT_EQ(slot.m_LastFreed, 0);
    EXPECT_EQ(slot.m_TimedOutAt, 0);
    EXPECT_EQ(slot.m_RetryState, CVqConnection::RETRY_CN_PENDING); /* the reconnect's business */

    /* An open slot is left alone. */
    auto* holder = slot.m_pCrypto;
    // Init sets a slot to busy, so a different state is put in place first; otherwise a refused
    // Init that still changed the state would go unnoticed.
    slot.m_State = CVqConnection::STATE_CN_FREE;
    EXPECT_FALSE(slot.Init());
    EXPECT_EQ(slot.m_pCrypto, holder);
    EXPECT_EQ(slot.m_Socket, socket);
    EXPECT_EQ(slot.m_State, CVqConnection::STATE_CN_FREE);

    slot.Release();
    EXPECT_EQ(slot.m_State, CVqConnection::STATE_CN_CLOSED);
    EXPECT_EQ(slot.m_Socket, -1);
    EXPECT_EQ(slot.m_pCrypto, nullptr);
    EXPECT_EQ(slot.m_Buffer.GetBufferSize(), 0);
    EXPECT_FALSE(isOpenDescriptor(socket));
    EXPECT_EQ(peerRead(pair.server), -ECONNRESET);

    /* A closed slot opens again, without a socket until the connect. */
    ASSERT_TRUE(slot.Init());
    EXPECT_EQ(slot.m_Socket, -1);
    EXPECT_NE(slot.m_pCrypto, nullptr);
}

TEST(ConnectionSlot, CloseConnectionResetsThePeer)
{
    VqTraceCapture capture;
    capture.TraceAll();
    VqLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    CVqConnection::CloseConnection(pair.client);
    EXPECT_FALSE(isOpenDescriptor(pair.client));
    pair.client = -1;
    EXPECT_EQ(peerRead(pair.server), -ECONNRESET);

    // A slot without a socket holds -1. Closing that must be a silent no-op, and the capture would
    // show a failed socket option.
    CVqConnection::CloseConnection(-1);
    EXPECT_TRUE(capture.Records().empty());
}

TEST(ConnectionSlot, CloseConnectionTracesAFailedOptionAndStillCloses)
{
    VqTraceCapture capture;
    capture.TraceAll();
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // A pipe end makes setsockopt fail with ENOTSOCK while the descriptor itself can still be
    // closed, so the failure path runs without harming a real connection.
    CVqConnection::CloseConnection(pipeEnds[1]); /* not a socket */
    EXPECT_FALSE(isOpenDescriptor(pipeEnds[1]));
    char byte;
    EXPECT_EQ(read(pipeEnds[0], &byte, 1), 0); /* the write end is gone */
    close(pipeEnds[0]);

    auto records = capture.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].component, 0x04030000u);
    EXPECT_EQ(records[0].name, "CloseConnection");
    EXPECT_EQ(records[0].message, "Failed to setsockopt, error(" + std::to_string(ENOTSOCK) + ").");
}

TEST(ConnectionSlot, ShutdownClosesABusySlotButOnlyShutsAnAbortingOne)
{
    VqLoopbackPair busyPair, abortingPair;
    ASSERT_TRUE(busyPair.Ok() && abortingPair.Ok());
    CVqConnection busy, aborting;
    ASSERT_TRUE(busy.Init(busyPair.client));
    ASSERT_TRUE(aborting.Init(abortingPair.client));
    int busySocket = busyPair.client, abortingSocket = abortingPair.client;
    busyPair.client = abortingPair.client = -1;

    busy.ShutdownNetworkConn();
    EXPECT_EQ(busy.m_Socket, -1);
    // Losing the socket does not close the slot: its state and cipher holder stay until Release.
    EXPECT_EQ(busy.m_State, CVqConnection::STATE_CN_BUSY);
    EXPECT_NE(busy.m_pCrypto, nullptr);
    EXPECT_FALSE(isOpenDescriptor(busySocket));
    EXPECT_EQ(peerRead(busyPair.server), -ECONNRESET);

    /* The owner of an aborting slot may still be inside its I/O: the
       descriptor fails from now on but stays its own until the release. */
    aborting.m_State = CVqConnection::STATE_CN_ABORTING;
    aborting.ShutdownNetworkConn();
    EXPECT_EQ(aborting.m_Socket, abortingSocket);
    EXPECT_TRUE(isOpenDescriptor(abortingSocket));
    EXPECT_EQ(peerRead(abortingPair.server), 0);
    char byte = 0;
    // Without MSG_NOSIGNAL, writing to the shut socket would raise SIGPIPE and could end the whole
    // test program.
    EXPECT_EQ(send(abortingSocket, &byte, 1, MSG_NOSIGNAL), -1);
    aborting.Release();
    EXPECT_EQ(aborting.m_Socket, -1);
    EXPECT_FALSE(isOpenDescriptor(abortingSocket));
}

TEST(ConnectionSlot, DestroyingAnOpenSlotClosesItsSocket)
{
    VqLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    int socket = pair.client;
    pair.client = -1;
    {
        CVqConnection slot;
        ASSERT_TRUE(slot.Init(socket));
        // In the aborting state the shutdown leaves the descriptor open, so it must be the
        // destructor that closes it.
        slot.m_State = CVqConnection::STATE_CN_ABORTING;
        slot.ShutdownNetworkConn();
    }
    EXPECT_FALSE(isOpenDescriptor(socket));
}

TEST(TransportHelpers, SleepCarriesMicrosecondsIntoSeconds)
{
    // The second case passes more than a million microseconds: 1100000 has to become one second
    // and 100000 microseconds.
    const struct {
        unsigned long seconds;
        long microseconds;
        long expectedMilliseconds;
    } cases[] = {{0, 200000, 200}, {0, 1100000, 1100}};
    for (const auto& c : cases) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(vq_tli_sleep(c.seconds, c.microseconds), 0);
        long slept = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count());
        // One millisecond is allowed below because the cast cuts off fractions, and 900 above for
        // a busy machine.
        EXPECT_GE(slept, c.expectedMilliseconds - 1) << c.microseconds;
        EXPECT_LT(slept, c.expectedMilliseconds + 900) << c.microseconds;
    }
}

TEST(TransportHelpers, TellsAResetFromOtherErrors)
{
    // EINVAL and EPIPE count as a reset as well, while a timeout or a refused connection does not.
    const struct {
        int error;
        bool reset;
    } cases[] = {{EINVAL, true},  {EPIPE, true},     {ECONNRESET, true}, {0, false},
                 {EAGAIN, false}, {ETIMEDOUT, false}, {ECONNREFUSED, false}};
    for (const auto& c : cases) {
        // The helper takes no argument and reads errno, so nothing may run between this line and
        // the call that could change it.
        errno = c.error;
        EXPECT_EQ(IsLastErrorAReset(), c.reset) << c.error;
    }
}
