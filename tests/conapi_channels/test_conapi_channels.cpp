// Channels through the C API against the local connection-API service:
// the bytes on the wire, messages and transactions both ways, time-outs,
// closing, invalid handles and the start codes.

#include <chrono>
#include <cstring>
#include <thread>

#include "VqChannel.h"
#include "VqChannelTesting.h"

namespace {

using Clock = std::chrono::steady_clock;

// Narrows each int to one byte, so the expected headers can be written as plain numbers without a
// cast on every element.
VqTestBytes Bytes(std::initializer_list<int> values)
{
    VqTestBytes out;
    for (int v : values)
        out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// The cast drops fractions, so 299.9 ms counts as 299 and a lower bound of 300 is met after the
// full time. The steady clock is not moved by changes to the system time.
long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

} // namespace

TEST_F(VqChannelTest, AStandaloneMessageGoesOutBehindTheLowerHeaders)
{
    void* channel = Open();
    ASSERT_NE(channel, nullptr);
    ASSERT_TRUE(Send(channel, "hello"));
    ASSERT_TRUE(Service().WaitForReceived(1, 3000));
    // Each length counts its own header and all that follows, high byte first. For "hello" the
    // channel packet is 19 + 5 = 24 (0x18), the IPC packet 19 + 24 = 43 (0x2B) and the frame 10 +
    // 43 = 53 (0x35).
    VqTestBytes expected =
        Bytes({1, 1, 0, 0, 0, 0x35, 0, 0, 0, 0,                              // frame
               1, 1, 0, 0, 0, 0x2B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   // IPC, provider 0
               1, 1, 0, 0, 0, 0x18, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); // channel
    const std::string text = "hello";
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(Service().RawReceived(0), expected);
    EXPECT_TRUE(Service().ProtocolErrors().empty());
    Vq_ConApi_CloseChannel(channel);
}

TEST_F(VqChannelTest, TransactionsGetIdsFromZeroAndTheirResponses)
{
    void* channel = Open();
    ASSERT_NE(channel, nullptr);
    // The request text steers the service: plain text comes back as it is, "error:" yields an
    // error response with the rest as its text, and "late:50:" answers after 50 ms with whatever
    // follows, here nothing.
    const struct {
        std::string request;
        std::string text;
        bool isError;
    } cases[] = {
        {"plain", "plain", false}, {"error:refused", "refused", true}, {"late:50:", "", false}};
    for (const auto& c : cases) {
        const Outcome out = Transact(channel, c.request, 3000);
        ASSERT_TRUE(out.answered) << c.request << " code " << out.code;
        EXPECT_EQ(out.code, 0);
        EXPECT_EQ(out.text, c.text);
        EXPECT_EQ(out.isError, c.isError);
        // An empty response reaches the caller as a null data pointer, not as a pointer to zero
        // bytes.
        EXPECT_EQ(out.nullData, c.text.empty());
    }
    const auto got = Service().ReceivedFrom(0);
    ASSERT_EQ(got.size(), 3u);
    // The calls ran one after another on one channel, so the ids must be 0, 1 and 2 in order of
    // arrival. The caller's time-out travels in the request header.
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].message.type, kVqTestRequest);
        EXPECT_EQ(got[i].message.messageId, i);
        EXPECT_EQ(got[i].message.timeoutMs, 3000u);
    }
    Vq_ConApi_CloseChannel(channel);
}

TEST_F(VqChannelTest, MessagesAndRequestsFromTheServiceReachTheCallbacks)
{
    void* channel = Open();
    ASSERT_NE(channel, nullptr);
    ASSERT_TRUE(Send(channel, "hi")); // lets the service learn the provider id
    ASSERT_TRUE(Service().WaitForReceived(1, 3000));
    ASSERT_TRUE(Service().SendMessage(0, VqTestText("pushed")));
    // The empty message must still raise its own event, with null data. Were it swallowed, the
    // wait for three events would fail.
    ASSERT_TRUE(Service().SendMessage(0, {}));
    // The service picks this id. Its bytes 1, 2 and 3 differ, so an id read in the wrong byte
    // order would not compare equal.
    ASSERT_TRUE(Service().SendRequest(0, 0x10203, 1500, VqTestText("question")));
    ASSERT_TRUE(VqChannelEvents::Get().WaitFor(3));
    const auto events = VqChannelEvents::Get().All();
    EXPECT_EQ(events[0].kind, VqChannelEvents::Event::Message);
    EXPECT_EQ(events[0].handle, channel);
    EXPECT_EQ(events[0].payload, "pushed");
    EXPECT_TRUE(events[1].nullData);
    EXPECT_EQ(events[2].kind, VqChannelEvents::Event::Transaction);
    EXPECT_EQ(events[2].transactionId, 0x10203u);
    EXPECT_EQ(events[2].timeoutMs, 1500);
    EXPECT_EQ(events[2].payload, "question");

    const std::string answer = "answer";
    Vq_ConApi_Message_s message = {const_cast<char*>(answer.data()), 6};
    // The second field marks the response as an error, which is what turns the type on the wire
    // into kVqTestResponseError.
    Vq_ConApi_TransactionResponse_s response = {&message, true};
    // The code starts at 1 so that the 0 expected below proves the call wrote it.
    Vq_ConApi_Error_s error = {1};
    ASSERT_TRUE(Vq_ConApi_SendTransactionResponse(channel, 0x10203, &response, &error));
    EXPECT_EQ(error.code, 0);
    VqTestConApiReceived got;
    ASSERT_TRUE(Service().WaitForResponse(0, 0x10203, 3000, got));
    EXPECT_EQ(got.message.type, kVqTestResponseError);
    EXPECT_EQ(got.message.timeoutMs, 0u);
    EXPECT_EQ(VqTestString(got.message.payload), "answer");
    Vq_ConApi_CloseChannel(channel);
}

// Time-outs end a transaction with -6. The first request gets no answer; the second gets one after
// its caller has given up, and that answer must not reach the transaction that follows.
TEST_F(VqChannelTest, AnUnansweredTransactionTimesOutAndItsLateResponseIsDropped)
{
    void* channel = Open();
    ASSERT_NE(channel, nullptr);
    auto start = Clock::now();
    Outcome out = Transact(channel, "never:", 300);
    EXPECT_FALSE(out.answered);
    EXPECT_EQ(out.code, -6);
    // The lower bound shows that the call really waited its 300 ms; the upper one leaves room for
    // a slow machine yet catches a wait that ignores the limit.
    EXPECT_GE(MsSince(start), 300);
    EXPECT_LT(MsSince(start), 2000);

    start = Clock::now();
    // The answer comes at 400 ms and the caller leaves at 100 ms, so the response finds its
    // transaction gone.
    out = Transact(channel, "late:400:slow", 100);
    EXPECT_EQ(out.code, -6);
    // The "never:" request adds nothing to this count, so 1 means that the late response has been
    // sent.
    ASSERT_TRUE(Service().WaitUntil([&] { return Service().Answered() == 1; }, 3000));
    // Sent by the service does not yet mean read by the client, hence a second wait, this time for
    // the client's own trace.
    EXPECT_TRUE(Service().WaitUntil([] { return Traced("no waiting transaction found"); }, 3000));
    out = Transact(channel, "after", 3000);
    EXPECT_EQ(out.text, "after");
    Vq_ConApi_CloseChannel(channel);
}

// A time-out of 0 means no limit, not an immediate return: the 300 ms answer is still collected,
// and the header carries the 0 unchanged.
TEST_F(VqChannelTest, ATimeOutOfZeroWaitsForTheResponse)
{
    void* channel = Open();
    ASSERT_NE(channel, nullptr);
    const auto start = Clock::now();
    const Outcome out = Transact(channel, "late:300:eventually", 0);
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.text, "eventually");
    EXPECT_GE(MsSince(start), 300);
    EXPECT_EQ(Service().ReceivedFrom(0).at(0).message.timeoutMs, 0u);
    Vq_ConApi_CloseChannel(channel);
}

TEST_F(VqChannelTest, ClosingTheChannelEndsAWaitingTransactionWithMinus8)
{
    void* channel = Open();
    ASSERT_NE(channel, nullptr);
    Outcome out{};
    // With no time limit and no answer, the close is what must end this wait; otherwise the join
    // below would hang. The result is read after the join, so the two threads do not touch it at
    // once.
    std::thread waiter([&] { out = Transact(channel, "never:", 0); });
    // The request must be out before the close. Without this wait the close could come first, and
    // the test would see a refused handle, which gives -8 as well.
    ASSERT_TRUE(Service().WaitForReceived(1, 3000));
    Vq_ConApi_CloseChannel(channel);
    waiter.join();
    EXPECT_FALSE(out.answered);
    EXPECT_EQ(out.code, -8);
    EXPECT_FALSE(VQ_CONAPI_IsValidChannelHandle(channel));
    EXPECT_TRUE(Service().WaitUntil([&] { return Service().OpenConnections() == 0; }, 3000));
}

// The handle outlives its connection. After the service hangs up, a failing send reports -8 and
// the receiver is told with reason -5; from then on calls give -5, and the handle stays valid
// until its owner closes it.
TEST_F(VqChannelTest, TheServiceGoingAwayClosesTheChannelAtTheNextSend)
{
    void* channel = Open();
    ASSERT_NE(channel, nullptr);
    ASSERT_TRUE(Send(channel, "first"));
    ASSERT_TRUE(Service().WaitForReceived(1, 3000));
    Service().CloseConnection(0);
    ASSERT_TRUE(Service().WaitUntil([&] { return Service().OpenConnections() == 0; }, 3000));
    /* The reset may need one write to be noticed. */
    int code = 0;
    // The loop ends at the first send that fails and leaves that send's code in place. Twenty
    // tries with 10 ms between them allow about 200 ms for the loss to show.
    for (int i = 0; i < 20 && Send(channel, "again", &code); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(code, -8);
    ASSERT_TRUE(VqChannelEvents::Get().WaitFor(1));
    const auto events = VqChannelEvents::Get().All();
    EXPECT_EQ(events.back().kind, VqChannelEvents::Event::Closed);
    EXPECT_EQ(events.back().reason, -5);
    EXPECT_EQ(events.back().handle, channel);
    EXPECT_FALSE(Send(channel, "closed", &code));
    EXPECT_EQ(code, -5);
    EXPECT_EQ(Transact(channel, "x", 100).code, -5);
    // The owner still has to close the channel; losing the connection does not release the handle.
    EXPECT_TRUE(VQ_CONAPI_IsValidChannelHandle(channel));
    Vq_ConApi_CloseChannel(channel);
    EXPECT_FALSE(VQ_CONAPI_IsValidChannelHandle(channel));
}

// Both channels run over one connection and are told apart by provider id, 0 for the first and 1
// for the second.
TEST_F(VqChannelTest, TwoChannelsShareOneConnectionUnderTheirOwnProviderIds)
{
    void* first = Open();
    void* second = Open();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Transact(first, "one", 3000).text, "one");
    EXPECT_EQ(Transact(second, "two", 3000).text, "two");
    EXPECT_EQ(Service().Connections(), 1);
    EXPECT_EQ(VqTestString(Service().ReceivedFrom(0).at(0).message.payload), "one");
    EXPECT_EQ(VqTestString(Service().ReceivedFrom(1).at(0).message.payload), "two");
    /* Each channel numbers its own transactions. */
    EXPECT_EQ(Service().ReceivedFrom(1).at(0).message.messageId, 0u);
    // Closing one channel must leave the shared connection to the other. It goes down with the
    // last close, which the final wait checks.
    Vq_ConApi_CloseChannel(first);
    EXPECT_EQ(Transact(second, "still", 3000).text, "still");
    Vq_ConApi_CloseChannel(second);
    EXPECT_TRUE(Service().WaitUntil([&] { return Service().OpenConnections() == 0; }, 3000));
}

TEST_F(VqChannelTest, AChannelClosedFromItsOwnCallback)
{
    void* channel = Open();
    ASSERT_NE(channel, nullptr);
    ASSERT_TRUE(Send(channel, "hi"));
    ASSERT_TRUE(Service().WaitForReceived(1, 3000));
    // The hook must be in place before the message is sent. It closes the channel from within the
    // delivery of that message, so a close that waited for running callbacks to finish would be
    // waiting for itself.
    VqChannelEvents::Get().OnNext(
        [](const VqChannelEvents::Event& e) { Vq_ConApi_CloseChannel(e.handle); });
    ASSERT_TRUE(Service().SendMessage(0, VqTestText("close yourself")));
    ASSERT_TRUE(VqChannelEvents::Get().WaitFor(1));
    EXPECT_TRUE(Service().WaitUntil([&] { return Service().OpenConnections() == 0; }, 3000));
    EXPECT_FALSE(VQ_CONAPI_IsValidChannelHandle(channel));
    /* A new channel opens a new connection. */
    void* again = Open();
    EXPECT_EQ(Transact(again, "new", 3000).text, "new");
    Vq_ConApi_CloseChannel(again);
}

// Each call must turn down a bad handle with -8 and a trace, whatever its other arguments are;
// null responses and receivers are passed here on purpose.
TEST_F(VqChannelTest, InvalidHandlesAreRefusedAndTraced)
{
    void* closed = Open(false);
    ASSERT_NE(closed, nullptr);
    Vq_ConApi_CloseChannel(closed);
    int onStack = 0;
    // Three kinds of bad handle: null, the address of something that was no channel, and a channel
    // already closed. The last two are not null, so a null check alone would let them through.
    for (void* handle : {static_cast<void*>(nullptr), static_cast<void*>(&onStack), closed}) {
        EXPECT_FALSE(VQ_CONAPI_IsValidChannelHandle(handle));
        int code = 0;
        EXPECT_FALSE(Send(handle, "x", &code));
        EXPECT_EQ(code, -8);
        const Outcome out = Transact(handle, "x", 100);
        EXPECT_FALSE(out.answered);
        EXPECT_EQ(out.code, -8);
        Vq_ConApi_TransactionResponse_s response = {nullptr, false};
        Vq_ConApi_Error_s error = {0};
        EXPECT_FALSE(Vq_ConApi_SendTransactionResponse(handle, 0, &response, &error));
        EXPECT_EQ(error.code, -8);
        // Cleared so that the -8 of the call before cannot pass for this one's.
        error.code = 0;
        EXPECT_FALSE(Vq_ConApi_RegisterMessageReceiver(handle, nullptr, &error));
        EXPECT_EQ(error.code, -8);
        // These two return nothing, so their refusal shows in the traces alone.
        Vq_ConApi_UnregisterMessageReceiver(handle);
        Vq_ConApi_CloseChannel(handle);
    }
    // The run of 33 blanks belongs to the trace text, which is matched with its exact spacing.
    const std::string blanks(33, ' ');
    for (const char* action : {"close", "send the message", "register receiver",
                               "unregister receiver", "execute transaction", "send response"})
        EXPECT_TRUE(Traced(std::string("Channel; cannot ") + action + " - the specified channel" +
                           blanks + "handle is invalid."))
            << action;
}

TEST_F(VqChannelTest, RegisteringAReceiverChangesNothing)
{
    void* channel = Open(false);
    ASSERT_NE(channel, nullptr);
    const Vq_ConApi_MessageReceiver_s receiver = VqChannelEvents::Callbacks();
    Vq_ConApi_Error_s error = {0};
    EXPECT_TRUE(Vq_ConApi_RegisterMessageReceiver(channel, &receiver, &error));
    // The first call returned true with 0 in the record. With -3 put there beforehand, or with no
    // record at all, the same call on the same channel returns false.
    error.code = -3;
    EXPECT_FALSE(Vq_ConApi_RegisterMessageReceiver(channel, &receiver, &error));
    EXPECT_FALSE(Vq_ConApi_RegisterMessageReceiver(channel, &receiver, nullptr));
    Vq_ConApi_UnregisterMessageReceiver(channel);
    /* Still no receiver: a pushed message is dropped with its trace. */
    ASSERT_TRUE(Send(channel, "hi"));
    ASSERT_TRUE(Service().WaitForReceived(1, 3000));
    ASSERT_TRUE(Service().SendMessage(0, VqTestText("nobody listens")));
    EXPECT_TRUE(Service().WaitUntil(
        [] { return Traced("Channel; no receiver to notify about received message."); }, 3000));
    EXPECT_TRUE(VqChannelEvents::Get().All().empty());
    Vq_ConApi_CloseChannel(channel);
}

TEST_F(VqChannelTest, AnUnknownServiceIsRefusedAndTheHandleLeftAlone)
{
    // A recognisable value, so that a failed create which wrote null or anything else to the
    // handle would be noticed.
    void* handle = reinterpret_cast<void*>(0x1234);
    Vq_ConApi_Error_s error = {0};
    EXPECT_FALSE(Vq_ConApi_CreateChannel(&handle, "no such service", nullptr, &error));
    EXPECT_EQ(error.code, -1);
    EXPECT_EQ(handle, reinterpret_cast<void*>(0x1234));
    EXPECT_FALSE(Vq_ConApi_CreateChannel(&handle, nullptr, nullptr, &error));
    EXPECT_EQ(error.code, -1);
    /* The name is looked up ignoring case. */
    void* found = nullptr;
    EXPECT_TRUE(Vq_ConApi_CreateChannel(&found, "TEST Service", nullptr, &error));
    Vq_ConApi_CloseChannel(found);
}

TEST_F(VqChannelTest, FreeingNullRecordsIsHarmless)
{
    Vq_ConApi_FreeMessage(nullptr, nullptr);
    Vq_ConApi_FreeTransaction(nullptr, nullptr);
    Vq_ConApi_FreeTransactionResponse(nullptr, nullptr);
}

// Runs without the fixture, so no start has been made yet and the first one must bring a record:
// none gives -10, a version below 0x100 gives -11. Failed starts are not counted.
TEST(ConApiStart, CodesOfTheFirstAndLaterStarts)
{
    // Starting from 7 shows that the call sets the code, on success as well as on failure.
    int error = 7;
    EXPECT_FALSE(Vq_ConApi_Init(nullptr, nullptr, &error));
    EXPECT_EQ(error, -10);
    Vq_ConApi_Init_s init = {};
    // One below 0x100, the version accepted next, so the pair pins the exact lower limit.
    init.version = 0xFF;
    EXPECT_FALSE(Vq_ConApi_Init(&init, nullptr, &error));
    EXPECT_EQ(error, -11);
    init.version = 0x100;
    Vq_ConApi_Info_s info = {};
    EXPECT_TRUE(Vq_ConApi_Init(&init, &info, &error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(info.apiVersion, 0x100u);
    EXPECT_EQ(info.spiVersion, 0x100u);
    /* Counted: a later start needs no record. */
    error = 7;
    EXPECT_TRUE(Vq_ConApi_Init(nullptr, nullptr, &error));
    EXPECT_EQ(error, 0);
    // Two releases match the two starts that succeeded. The count is then back at zero and a start
    // without a record is refused again.
    Vq_ConApi_Release();
    Vq_ConApi_Release();
    EXPECT_FALSE(Vq_ConApi_Init(nullptr, nullptr, &error));
    EXPECT_EQ(error, -10);
    // Asked for after the last release, so this pointer does not depend on the API being started.
    EXPECT_NE(Vq_ConApi_GetCsINIT(), nullptr);
}

TEST_F(VqChannelTest, APayloadTooLongForTheLengthFieldsIsRefused)
{
    void* channel = Open();
    ASSERT_NE(channel, nullptr);
    char byte = 'x';
    /* Refused before a byte is read: the length alone cannot be framed. */
    for (unsigned length : {0xFFFFFFFFu, 0xFFFFFFFFu - 47u}) {
        Vq_ConApi_Message_s message = {&byte, length};
        Vq_ConApi_Error_s error = {0};
        EXPECT_FALSE(Vq_ConApi_SendMessage(channel, &message, &error));
        EXPECT_EQ(error.code, -8);
        Vq_ConApi_Transaction_s transaction = {&message, 100};
        EXPECT_EQ(Vq_ConApi_ExecuteTransaction(channel, &transaction, &error), nullptr);
        EXPECT_EQ(error.code, -8);
    }
    // The refusals must leave the channel usable, with no half-written frame in the stream.
    EXPECT_EQ(Transact(channel, "fine", 3000).text, "fine");
    Vq_ConApi_CloseChannel(channel);
}

// Works on the class itself, without C handles. The codes tell the states apart: -9 before init,
// -5 after close, and -8 for a transaction that cannot be run.
TEST_F(VqChannelTest, ChannelObjectsRefuseUseBeforeInitAndAfterClose)
{
    using vqconapi::VqChannel;
    VqChannel::releaseChannel(nullptr);
    VqChannel* channel = VqChannel::makeChannel();
    ASSERT_NE(channel, nullptr);
    vqconapi::VqMessage message("m", 1);
    vqconapi::VqTransaction transaction("t", 1, 100);
    struct Receiver : vqconapi::VqMessageReceiver {
        void messageReceived(const vqconapi::VqMessage&, VqChannel&) override {}
        void transactionReceived(const vqconapi::VqTransaction&, VqChannel&) override {}
        void channelClosed(VqChannel&, int) override {}
    } receiver;
    EXPECT_EQ(channel->sendMessage(message), -9);
    EXPECT_EQ(channel->executeTransaction(transaction), -9);
    EXPECT_EQ(channel->registerMessageReceiver(receiver), -9);
    ASSERT_EQ(channel->init(kVqTestServiceName, receiver), 0);
    EXPECT_NE(channel->getProvider(), nullptr);
    // This same object was turned down with -9 before init; that refusal must not count as having
    // run it.
    EXPECT_EQ(channel->executeTransaction(transaction), 0);
    // The string is built from pointer and size, so the response need not end in a null byte.
    EXPECT_EQ(std::string(transaction.response.data, transaction.response.size), "t");
    /* A completed transaction is not sent again. */
    EXPECT_EQ(channel->executeTransaction(transaction), -8);
    vqconapi::VqTransaction nothing(nullptr, 0, 100);
    EXPECT_EQ(channel->executeTransaction(nothing), -8);
    // A negative time-out is refused rather than taken as no limit.
    vqconapi::VqTransaction negative("n", 1, -1);
    EXPECT_EQ(channel->executeTransaction(negative), -8);
    channel->close();
    EXPECT_EQ(channel->getProvider(), nullptr);
    EXPECT_EQ(channel->sendMessage(message), -5);
    // A fresh transaction, because the completed one is already refused with -8 on an open channel
    // and would not single out the closed state.
    vqconapi::VqTransaction late("t", 1, 100);
    EXPECT_EQ(channel->executeTransaction(late), -5);
    EXPECT_EQ(channel->registerMessageReceiver(receiver), -5);
    VqChannel::releaseChannel(channel);
}

TEST_F(VqChannelTest, ARequestIsAnsweredFromInsideItsCallback)
{
    void* channel = Open();
    ASSERT_NE(channel, nullptr);
    ASSERT_TRUE(Send(channel, "hi"));
    ASSERT_TRUE(Service().WaitForReceived(1, 3000));
    int code = 1;
    // The answer goes out while the delivery is still running, so sending must not need a lock
    // that the delivery holds. The text lives just as long as the hook, which means the send has
    // to be done with it on return.
    VqChannelEvents::Get().OnNext([&code](const VqChannelEvents::Event& e) {
        const std::string text = "re:" + e.payload;
        Vq_ConApi_Message_s message = {const_cast<char*>(text.data()),
                                       static_cast<unsigned>(text.size())};
        Vq_ConApi_TransactionResponse_s response = {&message, false};
        Vq_ConApi_Error_s error = {1};
        Vq_ConApi_SendTransactionResponse(e.handle, static_cast<int>(e.transactionId), &response,
                                          &error);
        code = error.code;
    });
    ASSERT_TRUE(Service().SendRequest(0, 5, 1000, VqTestText("ping")));
    VqTestConApiReceived got;
    ASSERT_TRUE(Service().WaitForResponse(0, 5, 3000, got));
    EXPECT_EQ(got.message.type, kVqTestResponseOk);
    EXPECT_EQ(VqTestString(got.message.payload), "re:ping");
    // The response can reach the service before the callback has stored its code, so the event is
    // awaited before code is read.
    ASSERT_TRUE(VqChannelEvents::Get().WaitFor(1));
    EXPECT_EQ(code, 0);
    Vq_ConApi_CloseChannel(channel);
}
