/* Channels on connections that end or that close one another. */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "VqChannelTesting.h"
#include "VqConApiTrace.h"

namespace {

bool WaitForTrace(const std::string& text, int timeoutMs)
{
    // Reads the information lines only, and at least once even with a time-out of 0.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        for (const std::string& line : VqConApiTraceCapture::Info())
            if (line.find(text) != std::string::npos)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

} // namespace

TEST_F(VqChannelTest, AChannelOpenedAfterTheServiceDroppedTheConnectionGetsANewOne)
{
    /* The transport's lines show when the receiver thread has seen the end. */
    std::ofstream(Root() + "/config/trace.conf")
        << "darv.enableConsoleLog=1\ndarv.conapi.logLevel=2\ndarv.conapi.tcpip.logLevel=2\n";
    const TR_Init_s callbacks = VqConApiTraceCapture::Callbacks();
    // SetUp has already started tracing with the earlier file, so it is initialised again for the
    // added transport level.
    ASSERT_TRUE(TR_Init(&callbacks));
    void* first = Open();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Transact(first, "one", 3000).text, "one");
    // Emptied before the connection is dropped, so that the line waited for can only come from
    // this drop.
    VqConApiTraceCapture::Clear();
    Service().CloseConnection(0);
    // Without this wait the second channel could be opened while the first connection still looks
    // alive, and the test would depend on timing.
    ASSERT_TRUE(WaitForTrace("TCP/IP transport; receiver thread finished.", 3000));

    void* second = Open();
    ASSERT_NE(second, nullptr);
    const Outcome out = Transact(second, "two", 3000);
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.text, "two");
    // The dropped connection is counted as well: a second channel put on the old one would leave
    // this at 1.
    EXPECT_EQ(Service().Connections(), 2);
    Vq_ConApi_CloseChannel(second);
    Vq_ConApi_CloseChannel(first);
}

namespace {

/* Two channels on two connections whose callbacks close each other's
   channel at the same moment, each on its own receiver thread. */
struct CrossClose {
    // Guards every other member: the test thread and both receiver threads use them.
    std::mutex lock;
    std::condition_variable changed;
    void* channels[2] = {nullptr, nullptr};
    int arrived = 0;
    int closed = 0;
};

CrossClose& Cross()
{
    static CrossClose* state = new CrossClose;
    return *state;
}

void OnCrossMessage(void* handle, Vq_ConApi_Message_s* message)
{
    Vq_ConApi_FreeMessage(handle, message);
    CrossClose& c = Cross();
    void* other;
    {
        std::unique_lock<std::mutex> hold(c.lock);
        // The handle tells which side this is, so one function serves both channels.
        other = c.channels[0] == handle ? c.channels[1] : c.channels[0];
        ++c.arrived;
        c.changed.notify_all();
        /* Both deliveries are running before either closes. */
        c.changed.wait_for(hold, std::chrono::seconds(3), [&] { return c.arrived == 2; });
    }
    // Called without the lock. The other callback needs it to wake from its wait and to count its
    // own closing, so holding it across a close that waits for that callback would block both.
    Vq_ConApi_CloseChannel(other);
    std::lock_guard<std::mutex> hold(c.lock);
    ++c.closed;
    c.changed.notify_all();
}

void OnCrossTransaction(void* handle, unsigned, Vq_ConApi_Transaction_s* transaction)
{
    // The transaction belongs to the callback even when it is of no interest, so it is freed here
    // too.
    Vq_ConApi_FreeTransaction(handle, transaction);
}

void OnCrossClosed(void*, int)
{
}

class VqTwoServiceChannelTest : public VqChannelTest, public ::testing::WithParamInterface<bool> {
protected:
    std::string ConApiConf() override
    {
        std::string error;
        // Started here because the configuration needs its port, which must be known before the
        // lines below are built.
        EXPECT_TRUE(m_other.Start(error)) << error;
        return VqTestConApiConfLines("test", kVqTestServiceName, Port()) +
               VqTestConApiConfLines("other", "other service", m_other.Port());
    }
    void TearDown() override
    {
        // The API is released first, while the second service is still there for its connections
        // to end against.
        VqChannelTest::TearDown();
        m_other.Stop();
    }

    CVqTestConApiService m_other;
};

} // namespace

TEST_P(VqTwoServiceChannelTest, CallbacksOnTwoConnectionsCloseEachOthersChannel)
{
    /* With a second channel on each connection the closings leave the
       connections open; without, each closes the other's connection. */
    const bool keepConnections = GetParam();
    const Vq_ConApi_MessageReceiver_s receiver{&OnCrossMessage, &OnCrossTransaction,
                                               &OnCrossClosed};
    Vq_ConApi_Error_s error = {1};
    void* a = nullptr;
    void* b = nullptr;
    // a and b come before the kept channels; the sends below address them by the provider ids 0
    // and 1.
    ASSERT_TRUE(Vq_ConApi_CreateChannel(&a, kVqTestServiceName, &receiver, &error));
    ASSERT_TRUE(Vq_ConApi_CreateChannel(&b, "other service", &receiver, &error));
    void* keptA = nullptr;
    void* keptB = nullptr;
    if (keepConnections) {
        keptA = Open(false);
        ASSERT_TRUE(Vq_ConApi_CreateChannel(&keptB, "other service", nullptr, &error));
    }
    {
        // The handles must be in place before either service sends, since a callback looks up its
        // opposite number as soon as it runs.
        std::lock_guard<std::mutex> hold(Cross().lock);
        Cross().channels[0] = a;
        Cross().channels[1] = b;
    }
    ASSERT_TRUE(Send(a, "a"));
    ASSERT_TRUE(Send(b, "b"));
    // Each service must have heard from its channel before it can be told to send something back
    // to it.
    ASSERT_TRUE(Service().WaitForReceived(1, 3000));
    ASSERT_TRUE(m_other.WaitForReceived(1, 3000));
    ASSERT_TRUE(Service().SendMessage(0, VqTestText("close the other")));
    /* Provider ids count through the process: a has 0, b 1. */
    ASSERT_TRUE(m_other.SendMessage(1, VqTestText("close the other")));
    bool done;
    {
        std::unique_lock<std::mutex> hold(Cross().lock);
        done = Cross().changed.wait_for(hold, std::chrono::seconds(5),
                                        [] { return Cross().closed == 2; });
    }
    if (!done) {
        /* The receiver threads wait on each other for good. */
        std::fprintf(stderr, "the two closings never returned\n");
        std::fflush(stderr);
        // A normal return would go on to TearDown and wait for the stuck threads. This ends the
        // process at once, with a status that still fails the run.
        std::_Exit(1);
    }
    EXPECT_FALSE(VQ_CONAPI_IsValidChannelHandle(a));
    EXPECT_FALSE(VQ_CONAPI_IsValidChannelHandle(b));
    if (keepConnections) {
        EXPECT_EQ(Transact(keptA, "still", 3000).text, "still");
        EXPECT_EQ(Transact(keptB, "still", 3000).text, "still");
        Vq_ConApi_CloseChannel(keptA);
        Vq_ConApi_CloseChannel(keptB);
    }
    // By now the kept channels are closed as well, so no connection may be left in either variant.
    // The services notice an end a little later, hence the waiting.
    EXPECT_TRUE(Service().WaitUntil([&] { return Service().OpenConnections() == 0; }, 3000));
    EXPECT_TRUE(m_other.WaitUntil([&] { return m_other.OpenConnections() == 0; }, 3000));
}

INSTANTIATE_TEST_SUITE_P(LastChannelOrNot, VqTwoServiceChannelTest, ::testing::Bool());

namespace {

/* A loopback listener that never accepts: once its queue is full, a
   connect to it waits for the SYN to be answered. */
class StuckListener {
public:
    StuckListener()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, which lets the system choose a free one; getsockname then puts the
        // chosen port into the same struct, and the connects below use it.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // On any failure port keeps its 0, which the test checks before it starts a thread.
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener, 0) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) {
            // Non-blocking, or the constructor would itself hang on the first connect that finds
            // the queue full. Four are more than a backlog of 0 takes in.
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), size);
            fillers.push_back(filler);
        }
    }
    ~StuckListener()
    {
        for (int fd : fillers)
            ::close(fd);
        if (listener >= 0)
            ::close(listener);
    }
    /* Lets the waiting connect through at its next SYN. */
    void Drain()
    {
        for (int i = 0; i < 8; ++i) {
            // Polled with no waiting, so accept is called only when a connection is ready and does
            // not block.
            pollfd ready{listener, POLLIN, 0};
            if (::poll(&ready, 1, 0) != 1)
                break;
            const int accepted = ::accept(listener, nullptr, nullptr);
            // Kept with the fillers so that the destructor closes it; closing it here would end
            // the connection just let through.
            if (accepted >= 0)
                fillers.push_back(accepted);
        }
    }

    unsigned short port = 0;

private:
    int listener = -1;
    std::vector<int> fillers;
};

class VqStuckServiceChannelTest : public VqChannelTest {
protected:
    std::string ConApiConf() override
    {
        // m_stuck is a member and so already listening when this virtual function is reached, with
        // its port known.
        return VqTestConApiConfLines("test", kVqTestServiceName, Port()) +
               VqTestConApiConfLines("stuck", "stuck service", m_stuck.port);
    }

    StuckListener m_stuck;
};

} // namespace

TEST_F(VqStuckServiceChannelTest, AConnectThatHangsHoldsUpNoOtherChannel)
{
    ASSERT_NE(m_stuck.port, 0);
    std::atomic<bool> opened(false);
    void* stuck = nullptr;
    std::thread opener([&] {
        Vq_ConApi_Error_s error = {1};
        Vq_ConApi_CreateChannel(&stuck, "stuck service", nullptr, &error);
        opened = true;
    });
    // Gives the opener time to get into its connect. The flag read next shows that it really hangs
    // there; without that the rest would prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const bool stillConnecting = !opened;
    std::atomic<bool> done(false);
    // Runs on its own thread so that a channel held up by the stuck connect shows as a missed
    // deadline and does not hang the test.
    std::thread other([&] {
        void* channel = Open(false);
        EXPECT_EQ(Transact(channel, "through", 3000).text, "through");
        Vq_ConApi_CloseChannel(channel);
        done = true;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // EXPECT, because leaving here with both threads still joinable would terminate the process.
    EXPECT_TRUE(stillConnecting) << "the stuck connect did not wait";
    EXPECT_TRUE(done) << "a channel to another service waited for the stuck connect";
    // Comes before the join: if the other thread is waiting behind the stuck connect, only letting
    // that connect through sets it free.
    m_stuck.Drain();
    other.join();
    // One drain may not do. The system repeats a SYN at growing intervals, and the fillers compete
    // for the places that come free.
    while (!opened) {
        m_stuck.Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    opener.join();
    // Read only after the join, so the opener's write to it is complete.
    if (stuck)
        Vq_ConApi_CloseChannel(stuck);
}

TEST_F(VqChannelTest, ATransactionFromInsideACallbackOfItsOwnConnectionIsRefused)
{
    void* channel = Open();
    void* sibling = Open(false);
    ASSERT_NE(channel, nullptr);
    ASSERT_NE(sibling, nullptr);
    ASSERT_TRUE(Send(channel, "hi"));
    ASSERT_TRUE(Service().WaitForReceived(1, 3000));
    /* Only this thread could read the response: waiting would stop every
       channel of the connection, for good with no time-out. */
    Outcome own{}, other{};
    // The hook runs on the receiver thread and writes to locals of this test. That holds because
    // the event is recorded after the hook returns, and the test waits for the event before it
    // reads them.
    VqChannelEvents::Get().OnNext([&](const VqChannelEvents::Event& e) {
        own = Transact(e.handle, "own", 0);
        other = Transact(sibling, "sibling", 0);
    });
    ASSERT_TRUE(Service().SendMessage(0, VqTestText("ask back")));
    ASSERT_TRUE(VqChannelEvents::Get().WaitFor(1));
    EXPECT_EQ(own.code, -8);
    // The sibling has no callbacks of its own and is refused all the same: what counts is the
    // thread that reads for the connection, not the channel.
    EXPECT_EQ(other.code, -8);
    EXPECT_TRUE(Traced("cannot wait for a transaction response on the thread that receives it"));
    // The same call from the test thread goes through, so the refusals left the connection in
    // working order.
    EXPECT_EQ(Transact(channel, "after", 3000).text, "after");
    Vq_ConApi_CloseChannel(sibling);
    Vq_ConApi_CloseChannel(channel);
}
