/*
 * Exercises TCP listeners, datagram sockets and a channel that wakes a blocked reader, all with
 * real sockets on the local machine. Listener and Datagrams follow the same path:
 * InitializeSockets delivers an array of bound sockets, Init adopts the first, the array is
 * deleted, and getsockname tells which port the system chose. Clients then connect or send to that
 * port. Name lookups pass through a linker wrapper that makes one reserved name fail and forwards
 * the rest. Tests of errno use providers that never adopted a socket.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "VqAgentTliServerNotify.h"
#include "VqAgentTliServerSocketProvider.h"
#include "VqAgentTliServerUDPSocketProvider.h"
#include "VqPortable.h"
#include "VqTempDir.h"

/* Resolving this name fails here, so no test depends on a name server. */
static const char kUnresolvable[] = "unresolvable.vqtest";

/* The linker routes the library's calls of VqGetAddrInfo (a C++ function,
   hence the mangled names) here first. */
extern "C" int __real__Z13VqGetAddrInfoPKcS0_PK8addrinfoPPS1_(const char* host, const char* service,
                                                              const vqaddrinfo* hints,
                                                              vqaddrinfo** result);
// The symbol contains the mangled parameter types. If the signature of VqGetAddrInfo changes, both
// declarations and the linker option must change with it, or the wrapper no longer matches the
// function.
extern "C" int __wrap__Z13VqGetAddrInfoPKcS0_PK8addrinfoPPS1_(const char* host, const char* service,
                                                              const vqaddrinfo* hints,
                                                              vqaddrinfo** result)
{
    // The host may be null, as in a lookup for a wildcard address, and strcmp must not see that.
    if (host != nullptr && std::strcmp(host, kUnresolvable) == 0) {
        *result = nullptr;
        return EAI_NONAME;
    }
    return __real__Z13VqGetAddrInfoPKcS0_PK8addrinfoPPS1_(host, service, hints, result);
}

namespace {

// Probes by creating an IPv6 stream socket, so that expectations follow the machine the tests run
// on.
bool HostHasIpv6()
{
    int s = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (s < 0)
        return false;
    ::close(s);
    return true;
}

int BoundFamily(int s)
{
    sockaddr_storage address;
    socklen_t length = sizeof address;
    // Failure gives -1, which equals neither AF_INET nor AF_INET6, so a comparison with an
    // expected family fails.
    return ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0 ? address.ss_family : -1;
}

unsigned short BoundPort(int s)
{
    sockaddr_storage address;
    socklen_t length = sizeof address;
    // Port 0 stands for failure; Datagrams::Start relies on this.
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

/* A TCP client connected to 127.0.0.1 or ::1 at port, or -1. */
int ConnectLoopback(int family, unsigned short port)
{
    int s = ::socket(family, SOCK_STREAM, 0);
    // Zeroed, so fields not set below, such as the IPv6 scope and flow label, are 0.
    sockaddr_storage address = {};
    socklen_t length;
    if (family == AF_INET6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&address);
        a6->sin6_family = AF_INET6;
        a6->sin6_addr = in6addr_loopback;
        a6->sin6_port = htons(port);
        length = sizeof *a6;
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&address);
        a4->sin_family = AF_INET;
        a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a4->sin_port = htons(port);
        length = sizeof *a4;
    }
    // A failed socket call skips the connect and returns the negative s, so callers need a single
    // check for both failures.
    if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

/* A listening provider on a system-chosen port. */
struct Listener {
    CVqAgentTliServerSocketProvider provider;
    unsigned short port = 0;
    int error = 0;

    // A wanted port of 0 lets the system choose a free one, which keeps tests from colliding; the
    // real number is then in port. On failure, error holds the code of the step that failed.
    bool Start(unsigned short wanted = 0)
    {
        int* sockets = nullptr;
        int count = 0;
        if (provider.InitializeSockets(error, wanted, sockets, count) != 0)
            return false;
        // Init needs only the descriptor, so the array, which belongs to the caller, can be
        // deleted right after.
        provider.Init(sockets[0]);
        delete[] sockets;
        port = BoundPort(provider.GetSocket());
        return provider.Listen(error) == 0;
    }
};

} // namespace

TEST(ServerSocket, ListenerBindsOneWildcardSocketAndAcceptsLoopbackClients)
{
    Listener listener;
    ASSERT_TRUE(listener.Start()) << listener.error;
    EXPECT_EQ(BoundFamily(listener.provider.GetSocket()), HostHasIpv6() ? AF_INET6 : AF_INET)
        << "IPv4 results are not tried when IPv6 is usable";

    for (int family : {AF_INET, AF_INET6}) {
        if (family == AF_INET6 && !HostHasIpv6())
            continue;
        // The kernel completes the connection from the listen queue, so connecting before Accept
        // does not block and one thread is enough.
        int client = ConnectLoopback(family, listener.port);
        ASSERT_GE(client, 0) << family;
        int accepted = -1;
        int error = 0;
        ASSERT_EQ(listener.provider.Accept(accepted, error), 0) << error;
        EXPECT_GE(accepted, 0);
        ::close(accepted);
        ::close(client);
    }
}

TEST(ServerSocket, PortInUseEverywhereGivesNoAddressAndNoArray)
{
    Listener first;
    ASSERT_TRUE(first.Start());

    CVqAgentTliServerSocketProvider second;
    int error = 0;
    // The count and the pointer start with wrong values, so the checks below prove that a failing
    // call resets both. The pointer only has to be non-null.
    int count = 5;
    int* sockets = reinterpret_cast<int*>(&count);
    EXPECT_EQ(second.InitializeSockets(error, first.port, sockets, count), -1);
    EXPECT_EQ(error, VQ_TLI_ERR_NO_ADDRESS);
    EXPECT_EQ(sockets, nullptr);
    EXPECT_EQ(count, 0);
}

TEST(ServerSocket, FailuresReportErrno)
{
    CVqAgentTliServerSocketProvider closed;
    int error = 0;
    EXPECT_EQ(closed.Listen(error), -1);
    EXPECT_EQ(error, EBADF);
    int accepted = -1;
    // Cleared, so that the second EBADF can only come from Accept.
    error = 0;
    EXPECT_EQ(closed.Accept(accepted, error), -1);
    EXPECT_EQ(error, EBADF);
    EXPECT_EQ(closed.CloseConnection(), -1);
}

TEST(ServerSocket, ServerInitGivesTheHostName)
{
    char expected[VQ_TLI_HOST_NAME_SIZE] = {};
    // One byte less than the buffer, which is zeroed, so the expected name is terminated even if
    // it is cut.
    ASSERT_EQ(::gethostname(expected, sizeof expected - 1), 0);
    char name[VQ_TLI_HOST_NAME_SIZE];
    // Filled with a non-zero byte, so the comparison holds only if the function writes its own
    // terminator.
    std::memset(name, 'x', sizeof name);
    int error = 0;
    EXPECT_EQ(VqAgentTli_Server_Init(&error, name), 0);
    EXPECT_STREQ(name, expected);
}

/* The keep-alive setting, and what the first listener reports. */
struct KeepAliveCase {
    const char* name;
    const char* value; // null: unset
    bool enabled;
};

void PrintTo(const KeepAliveCase& c, std::ostream* os) { *os << c.name; }

class KeepAlive : public ::testing::TestWithParam<KeepAliveCase> {};

TEST_P(KeepAlive, FirstListenerReportsTheStateOnce)
{
    VqTempDir dir;
    // The environment must be set before the first listener starts, since that is when the state
    // is read and reported.
    ASSERT_EQ(::setenv("VQ_TLI_LOG_FILE", dir.file("tli").c_str(), 1), 0);
    if (GetParam().value != nullptr)
        ASSERT_EQ(::setenv("VQ_ENABLE_TCP_KEEPALIVE", GetParam().value, 1), 0);
    else
        ::unsetenv("VQ_ENABLE_TCP_KEEPALIVE");

    Listener first;
    // The second listener is there to show that it adds no further report.
    Listener second;
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());

    int state = -1;
    socklen_t length = sizeof state;
    ASSERT_EQ(::getsockopt(first.provider.GetSocket(), SOL_SOCKET, SO_KEEPALIVE, &state, &length), 0);
    // The system may return any non-zero value for an option that is on, so only zero and non-zero
    // are told apart.
    EXPECT_EQ(state != 0, GetParam().enabled);

    // The trace goes to the configured name followed by a dash and the process id.
    std::string trace = VqTempDir::read(dir.file("tli") + "-" + std::to_string(::getpid()));
    const char* wanted = GetParam().enabled ? "] TCP Keep-Alive option is ENABLED.\n"
                                            : "] TCP Keep-Alive option is DISABLED.\n";
    size_t at = trace.find(wanted);
    EXPECT_NE(at, std::string::npos) << trace;
    // The search goes on behind the first report, so any later mention of the option counts as a
    // repeat.
    EXPECT_EQ(trace.find("Keep-Alive", at + std::strlen(wanted)), std::string::npos) << "reported once: " << trace;
    EXPECT_NE(trace.find("VqAgentTliServerSocketProvider.cpp:"), std::string::npos) << trace;
}

// Of these values only the number 1 turns the option on: " 01 " still reads as 1, while 2, a word
// and an unset variable leave it off.
INSTANTIATE_TEST_SUITE_P(Settings, KeepAlive,
                         ::testing::Values(KeepAliveCase{"One", "1", true},
                                           KeepAliveCase{"PaddedOne", " 01 ", true},
                                           KeepAliveCase{"Two", "2", false},
                                           KeepAliveCase{"Word", "yes", false},
                                           KeepAliveCase{"Unset", nullptr, false}),
                         [](const ::testing::TestParamInfo<KeepAliveCase>& info) {
                             // This becomes part of the test's name, where gtest takes only
                             // letters, digits and underscores; names must also be unique.
                             return std::string(info.param.name);
                         });

namespace {

/* A datagram provider adopting the first socket bound to a system-chosen
   port. */
struct Datagrams {
    CVqAgentTliServerUDPSocketProvider provider;
    unsigned short port = 0;

    bool Start()
    {
        int error = 0;
        int* sockets = nullptr;
        int count = 0;
        if (provider.InitializeSockets(error, 0, sockets, count) != 0)
            return false;
        provider.Init(sockets[0]);
        // The array can hold more than one bound socket. Those not adopted are closed here, as
        // nothing else keeps their descriptors.
        for (int i = 1; i < count; ++i)
            ::close(sockets[i]);
        delete[] sockets;
        port = BoundPort(provider.GetSocket());
        return port != 0;
    }
};

} // namespace

TEST(ServerUdpSocket, DatagramsTravelBothWaysWithTheSendersAddress)
{
    Datagrams server;
    Datagrams client;
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(client.Start());

    int error = 0;
    char hello[] = "hello";
    // A numeric address and a name, so both forms of host go through the lookup.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        ASSERT_EQ(client.provider.SendTo(error, hello, 5, server.port, host), 5) << host << error;
        // Zero filled, so the five received bytes form a terminated string whether or not
        // ReceiveMsg adds a terminator.
        char buf[16] = {};
        char sender[VQ_TLI_NUMERIC_HOST_SIZE] = {};
        unsigned short senderPort = 0;
        ASSERT_EQ(server.provider.ReceiveMsg(error, buf, sizeof buf, sender, senderPort), 5) << error;
        EXPECT_STREQ(buf, "hello");
        EXPECT_EQ(senderPort, client.port);
        // Searched for and not compared whole, because an IPv6 socket shows an IPv4 sender as
        // ::ffff:127.0.0.1.
        EXPECT_NE(std::strstr(sender, "127.0.0.1"), nullptr) << sender;

        char reply[] = "back";
        ASSERT_EQ(server.provider.SendTo(error, reply, 4, senderPort, host), 4) << error;
        ASSERT_EQ(client.provider.ReceiveMsg(error, buf, sizeof buf, sender, senderPort), 4);
        // The buffer still holds the end of "hello", so it may now read "backo"; only the four
        // received bytes are compared.
        EXPECT_EQ(std::string(buf, 4), "back");
        EXPECT_EQ(senderPort, server.port);
    }
}

TEST(ServerUdpSocket, UnresolvableHostIsAFailureNotASend)
{
    Datagrams client;
    ASSERT_TRUE(client.Start());
    int error = 0;
    char one[] = "x";
    // The wrapper refuses this name, so the lookup fails before anything could be sent to port 9.
    EXPECT_EQ(client.provider.SendTo(error, one, 1, 9, kUnresolvable), -1);
    EXPECT_EQ(error, VQ_TLI_ERR_NO_ADDRESS);
}

TEST(ServerUdpSocket, ClosedSocketFailsWithErrno)
{
    CVqAgentTliServerUDPSocketProvider closed;
    int error = 0;
    char data[] = "x";
    // The address is numeric and resolves, so the failure comes from the missing socket and shows
    // as EBADF, not as VQ_TLI_ERR_NO_ADDRESS.
    EXPECT_EQ(closed.SendTo(error, data, 1, 9, "127.0.0.1"), -1);
    EXPECT_EQ(error, EBADF);
    EXPECT_EQ(closed.CloseConnection(), -1);
}

TEST(ServerNotify, WritingBeforeOpenSucceedsAndSendsNothing)
{
    CVqAgentTliServerNotify notify;
    EXPECT_TRUE(notify.WriteBytes("wake", 4));
    EXPECT_EQ(notify.GetCount(), 0);
    char buf[8];
    int length = -1;
    // The read asks an unopened channel, so it has to fail at once; blocking would hang the test.
    EXPECT_FALSE(notify.ReadBytes(buf, sizeof buf, &length, true));
}

TEST(ServerNotify, WakesAReaderBlockedInAnotherThread)
{
    CVqAgentTliServerNotify notify;
    ASSERT_TRUE(notify.Open());
    ASSERT_TRUE(notify.Open()) << "opening an open channel is fine";
    ASSERT_GT(notify.GetCount(), 0);

    char buf[16];
    int length = -1;
    bool read = false;
    std::thread reader([&] { read = notify.ReadBytes(buf, sizeof buf, &length, true); });
    // The reader may or may not be waiting yet. A datagram stays queued in its socket, so the
    // message arrives in either case.
    EXPECT_TRUE(notify.WriteBytes("wake up", 7));
    // The buffer, length and flag are shared without a lock and may be looked at only after this
    // join.
    reader.join();
    ASSERT_TRUE(read);
    EXPECT_EQ(length, 7);
    EXPECT_STREQ(buf, "wake up");

    // Room for size - 1 bytes and the terminator; without it, all size bytes.
    ASSERT_TRUE(notify.WriteBytes("abcdef", 6));
    ASSERT_TRUE(notify.ReadBytes(buf, 4, &length, true));
    EXPECT_EQ(length, 3);
    EXPECT_STREQ(buf, "abc");
    ASSERT_TRUE(notify.WriteBytes("abcdef", 6));
    // The rest of the previous message, "def", was dropped with its datagram; otherwise this read
    // would return it first.
    ASSERT_TRUE(notify.ReadBytes(buf, 4, &length, false));
    EXPECT_EQ(length, 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");

    EXPECT_TRUE(notify.Close());
    EXPECT_EQ(notify.GetCount(), 0);
    // A closed channel behaves like one never opened: the write reports success and nothing is
    // sent.
    EXPECT_TRUE(notify.WriteBytes("late", 4));
}

TEST(ServerNotify, ReadsADatagramThatReachesAnyReceiveSocket)
{
    CVqAgentTliServerNotify notify;
    ASSERT_TRUE(notify.Open());
    // Taking the last socket shows that the reader watches the whole set and not just the first.
    int last = notify.GetReceiveSockets()[notify.GetCount() - 1];
    sockaddr_storage address;
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(last, reinterpret_cast<sockaddr*>(&address), &length), 0);
    int s = ::socket(address.ss_family, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    ASSERT_EQ(::sendto(s, "direct", 6, 0, reinterpret_cast<sockaddr*>(&address), length), 6);
    ::close(s);
    char buf[16];
    int got = -1;
    ASSERT_TRUE(notify.ReadBytes(buf, sizeof buf, &got, true));
    EXPECT_STREQ(buf, "direct");
}
