// The local connection-API service, driven through plain sockets: it
// answers requests as told, pushes messages and requests of its own,
// records what it got, writes chosen bytes, and runs as a program.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VqTempDir.h"
#include "VqTestConApiCodec.h"
#include "VqTestConApiService.h"

// POSIX leaves it to the program to declare this variable. It is handed to posix_spawn so that the
// service program inherits the test's environment.
extern char** environ;

namespace {

/* A plain TCP client of the service, decoding with the service's codec. */
class RawClient {
public:
    // Connects to the loopback address at once. A failure leaves m_fd at -1, so tests check Ok()
    // before they use the client.
    explicit RawClient(unsigned short port) : m_reader(1u << 24)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Ok() const { return m_fd >= 0; }

    // One send call, true only if the system took all the bytes; a partial send is not continued.
    // MSG_NOSIGNAL turns a connection closed by the peer into a false result, where SIGPIPE would
    // end the test program.
    bool Send(const VqTestBytes& bytes)
    {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Wraps the payload in all the headers, so that one call sends one complete frame.
    bool Send(std::uint32_t provider, std::uint8_t type, std::uint32_t id, std::uint32_t timeout,
              const std::string& payload)
    {
        return Send(VqTestWire(provider, type, id, timeout, VqTestText(payload)));
    }

    /* The next whole frame decoded; false on time-out, close or a bad frame. */
    bool Next(VqTestChannelMessage& message, int timeoutMs = 3000)
    {
        VqTestBytes frame, payload;
        std::string error;
        for (;;) {
            // The reader is asked before the socket, as one receive may have brought several
            // frames and the next may already be here. Only when it has no whole frame are more
            // bytes fetched.
            const auto r = m_reader.Next(frame, payload, error);
            if (r == CVqTestFrameReader::Frame)
                return VqTestDecodeFramePayload(payload.data(), payload.size(), message, error);
            // A broken stream ends at once without waiting. The time-out applies to each receive,
            // so a frame that arrives in pieces may take longer in all.
            if (r == CVqTestFrameReader::Broken || !Fill(timeoutMs))
                return false;
        }
    }
    /* Bytes read until the peer closes (or timeoutMs passes). */
    VqTestBytes ReadToClose(int timeoutMs = 3000)
    {
        // Fill gives false for a close, an error and a time-out alike, so the result does not tell
        // which one ended the reading.
        while (Fill(timeoutMs)) {
        }
        // Everything received since the connection was made, including bytes that Next or
        // ChunkSizes took in earlier.
        return m_all;
    }
    /* No frame arrives within ms. */
    bool Quiet(int ms)
    {
        VqTestChannelMessage ignored;
        // Also true when the connection closes or the stream is broken, since Next returns false
        // for those too.
        return !Next(ignored, ms);
    }
    /* Receives one chunk at a time, as recv returns them. */
    std::vector<std::size_t> ChunkSizes(std::size_t total, int timeoutMs = 3000)
    {
        std::vector<std::size_t> sizes;
        std::size_t got = 0;
        while (got < total) {
            // Fill makes a single recv call, so the growth of m_all is the size of that one chunk.
            const std::size_t before = m_all.size();
            if (!Fill(timeoutMs))
                break;
            sizes.push_back(m_all.size() - before);
            got += sizes.back();
        }
        return sizes;
    }

private:
    // Waits for data and makes one receive. False covers a time-out, an error and the peer's
    // close, for which recv returns 0.
    bool Fill(int timeoutMs)
    {
        pollfd wait = {m_fd, POLLIN, 0};
        if (::poll(&wait, 1, timeoutMs) <= 0)
            return false;
        std::uint8_t chunk[65536];
        const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        // The bytes are kept twice: m_all holds the raw stream for checks on sizes and content,
        // m_reader cuts it into frames.
        m_all.insert(m_all.end(), chunk, chunk + got);
        m_reader.Append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    int m_fd = -1;
    CVqTestFrameReader m_reader;
    // Only grows: decoding a frame takes nothing out of it.
    VqTestBytes m_all;
};

// Each test gets a service of its own, so connections are numbered from 0 and the counts start
// empty. Starting it in SetUp, not in a constructor, allows ASSERT_TRUE, and a failed start keeps
// the test body from running.
class ConApiService : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(service.Start(error)) << error;
    }
    CVqTestConApiService service;
};

} // namespace

// The start of the payload tells the service what to do: "error:" answers with an error,
// "late:150:" answers after 150 ms, "never:" does not answer. What follows is the answer's text,
// and a payload without such a word comes back whole.
TEST_F(ConApiService, AnswersRequestsUnderTheirIdsAsThePayloadSays)
{
    RawClient client(service.Port());
    ASSERT_TRUE(client.Ok());
    struct Case {
        std::string payload;
        std::uint8_t type;
        std::string answer;
    } cases[] = {
        {"plain", kVqTestResponseOk, "plain"},
        {"error:bad", kVqTestResponseError, "bad"},
        {"late:150:slow", kVqTestResponseOk, "slow"},
    };
    // The ids run 40, 41, 42 for the three cases and 43 for the request that gets no answer, so an
    // answer under a wrong id shows.
    std::uint32_t id = 40;
    for (const Case& c : cases) {
        // Taken before the send, so the measured time includes the whole delay. Only the lower
        // bound is checked, which a slow machine cannot break.
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(client.Send(9, kVqTestRequest, id, 1000, c.payload));
        VqTestChannelMessage answer;
        ASSERT_TRUE(client.Next(answer)) << c.payload;
        EXPECT_EQ(answer.providerId, 9u);
        EXPECT_EQ(answer.messageId, id);
        EXPECT_EQ(answer.type, c.type);
        EXPECT_EQ(answer.timeoutMs, 0u);
        EXPECT_EQ(VqTestString(answer.payload), c.answer);
        if (c.payload.rfind("late:", 0) == 0) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
        }
        ++id;
    }
    ASSERT_TRUE(client.Send(9, kVqTestRequest, id, 0, "never:x"));
    EXPECT_TRUE(client.Quiet(200));

    // The unanswered request counts as received too: four received, three answered.
    ASSERT_TRUE(service.WaitForReceived(4, 3000));
    const auto got = service.ReceivedFrom(9);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].message.timeoutMs, 1000u);
    EXPECT_EQ(got[0].frame, VqTestWire(9, kVqTestRequest, 40, 1000, VqTestText("plain")));
    // The client can have the last answer before the service has counted it, so the count is
    // waited for.
    EXPECT_TRUE(service.WaitUntil([&] { return service.Answered() == 3; }, 3000));
    EXPECT_TRUE(service.ProtocolErrors().empty());
}

TEST_F(ConApiService, ReplyModeAndResponderDecidePlainRequests)
{
    RawClient client(service.Port());
    ASSERT_TRUE(client.Ok());
    VqTestChannelMessage answer;
    service.SetReplyMode(VqTestConApiReply::Error);
    ASSERT_TRUE(client.Send(1, kVqTestRequest, 1, 0, "a"));
    ASSERT_TRUE(client.Next(answer));
    EXPECT_EQ(answer.type, kVqTestResponseError);

    // The reply mode is still Error here, but the responder's reply decides: left as constructed
    // apart from its payload, it goes out as an OK response.
    service.SetResponder([](const VqTestConApiReceived& r) {
        VqTestConApiReply reply;
        reply.payload = VqTestText("re:" + VqTestString(r.message.payload));
        return reply;
    });
    ASSERT_TRUE(client.Send(1, kVqTestRequest, 2, 0, "b"));
    ASSERT_TRUE(client.Next(answer));
    EXPECT_EQ(answer.type, kVqTestResponseOk);
    EXPECT_EQ(VqTestString(answer.payload), "re:b");
}

TEST_F(ConApiService, PushesMessagesAndRequestsAndTakesTheirResponses)
{
    RawClient client(service.Port());
    ASSERT_TRUE(client.Ok());
    // In a standalone message "echo:" makes the service push the rest back as a message, and
    // "request:" makes it send the rest as a request of its own.
    ASSERT_TRUE(client.Send(5, kVqTestStandalone, 0, 0, "echo:back"));
    VqTestChannelMessage got;
    ASSERT_TRUE(client.Next(got));
    EXPECT_EQ(got.type, kVqTestStandalone);
    EXPECT_EQ(got.messageId, 0u);
    EXPECT_EQ(VqTestString(got.payload), "back");

    ASSERT_TRUE(client.Send(5, kVqTestStandalone, 0, 0, "request:ask"));
    ASSERT_TRUE(client.Next(got));
    EXPECT_EQ(got.type, kVqTestRequest);
    EXPECT_EQ(got.timeoutMs, 5000u);
    EXPECT_EQ(VqTestString(got.payload), "ask");
    // Answers under the id the service chose, by which WaitForResponse then finds the response.
    ASSERT_TRUE(client.Send(5, kVqTestResponseError, got.messageId, 0, "no"));
    VqTestConApiReceived response;
    ASSERT_TRUE(service.WaitForResponse(5, got.messageId, 3000, response));
    EXPECT_EQ(response.message.type, kVqTestResponseError);

    // The service knows a provider by the packets it has sent. Provider 5 came in on connection 0;
    // 6 has sent nothing, so it has no connection and a message to it is refused.
    EXPECT_EQ(service.ConnectionOf(5), 0);
    EXPECT_EQ(service.ConnectionOf(6), -1);
    EXPECT_FALSE(service.SendMessage(6, VqTestText("nobody")));
    // Here the caller chooses the id and the time-out, and both must arrive unchanged.
    ASSERT_TRUE(service.SendRequest(5, 77, 250, VqTestText("own")));
    ASSERT_TRUE(client.Next(got));
    EXPECT_EQ(got.messageId, 77u);
    EXPECT_EQ(got.timeoutMs, 250u);
}

TEST_F(ConApiService, WritesRawBytesInPiecesAndClosesMidFrame)
{
    RawClient client(service.Port());
    ASSERT_TRUE(client.Ok());
    // The client's connect can return before the service has accepted, and connection 0 must exist
    // before it is written to.
    ASSERT_TRUE(service.WaitForConnections(1, 3000));
    const VqTestBytes wire = VqTestWire(2, kVqTestStandalone, 0, 0, VqTestText("pieces"));
    bool written = false;
    // Written on a second thread so that the client reads meanwhile. If it began only after the
    // last piece, one recv could return several pieces together.
    std::thread writer([&] { written = service.WriteInPieces(0, wire, {1, 12, 30}, 50); });
    const std::vector<std::size_t> chunks = client.ChunkSizes(wire.size());
    // The join comes before written is read, as a plain bool is not made for sharing between
    // running threads.
    writer.join();
    EXPECT_TRUE(written);
    // The offsets 1, 12 and 30 give pieces of 1, 12 - 1 = 11 and 30 - 12 = 18 bytes, then the
    // rest.
    EXPECT_EQ(chunks, (std::vector<std::size_t>{1, 11, 18, wire.size() - 30}));

    ASSERT_TRUE(service.CloseMidFrame(0, wire, 7));
    const VqTestBytes all = client.ReadToClose();
    // The client keeps all bytes since it connected: the whole frame from the first part and the 7
    // bytes sent before the close.
    ASSERT_EQ(all.size(), wire.size() + 7);
    EXPECT_TRUE(std::equal(wire.begin(), wire.begin() + 7,
                           all.begin() + static_cast<std::ptrdiff_t>(wire.size())));
    EXPECT_TRUE(service.WaitUntil([&] { return service.OpenConnections() == 0; }, 3000));
}

TEST_F(ConApiService, CloseAndCutRequestsEndTheConnection)
{
    // Each word ends its connection, so each needs a new client.
    for (const char* word : {"close:", "cut:abcdefgh"}) {
        RawClient client(service.Port());
        ASSERT_TRUE(client.Ok());
        ASSERT_TRUE(client.Send(1, kVqTestRequest, 3, 0, word));
        const VqTestBytes all = client.ReadToClose();
        if (std::string(word) == "close:") {
            EXPECT_TRUE(all.empty());
        } else {
            // The whole answer would be all the headers and the 8 letters after "cut:"; half of
            // that arrives before the close.
            EXPECT_EQ(all.size(), (kVqTestAllHeaders + 8) / 2);
        }
    }
    EXPECT_TRUE(service.WaitUntil([&] { return service.OpenConnections() == 0; }, 3000));
    // Connections counts those ever accepted and OpenConnections those still open, so the two
    // ended here still show.
    EXPECT_EQ(service.Connections(), 2);
}

TEST_F(ConApiService, MalformedStreamsAreRecordedAsProtocolErrors)
{
    {
        RawClient client(service.Port());
        ASSERT_TRUE(client.Ok());
        ASSERT_TRUE(client.Send(
            VqTestFrame(VqTestBytes(5, 0)))); // IPC packet too short: the stream goes on
        ASSERT_TRUE(client.Send(1, kVqTestRequest, 1, 0, "after"));
        VqTestChannelMessage answer;
        ASSERT_TRUE(client.Next(answer));
        VqTestHeaderForm bad;
        // The fault is in the transport header itself, unlike the short packet before it, whose
        // frame was sound and could be skipped by its length.
        bad.version[0] = 9;
        ASSERT_TRUE(client.Send(VqTestFrame({}, bad))); // the stream cannot be read on
        // Waits for the service to end the connection, and gives up after the time-out if it does
        // not.
        client.ReadToClose();
    }
    ASSERT_TRUE(service.WaitUntil([&] { return service.ProtocolErrors().size() == 2; }, 3000));
    // Only the request "after" counts as received; neither malformed frame does.
    EXPECT_EQ(service.Received().size(), 1u);
    // Raw bytes include the malformed ones: 10 + 5 for the short packet, all headers and 5 letters
    // for "after", and 10 for the empty frame with the bad version.
    EXPECT_EQ(service.RawReceived(0).size(), 15u + kVqTestAllHeaders + 5 + 10);
}

TEST(ConApiServiceProgram, WritesItsConfAnswersAndStopsOnSignal)
{
    VqTempDir root;
    const std::string program =
        std::string(std::getenv("VQ_BUILD_DIR")) + "/bin/vq-test-conapi-service";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The program's standard output becomes the write end of the pipe, and it closes its copy of
    // the read end, which is for the test alone.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The list must end with a null pointer. posix_spawn takes pointers to non-const characters,
    // hence the cast in the call.
    const char* argv[] = {program.c_str(), "--conf-root", root.path().c_str(),
                          "--service",     "my service",  "--quiet",
                          nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so 0 is the only success.
    ASSERT_EQ(
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ),
        0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The test has closed its own write end by now. If the program ends without a word, the read
    // meets the end of the pipe and fails, where it would otherwise wait for ever.
    std::FILE* lines = ::fdopen(out[0], "r");
    unsigned port = 0;
    // Waits until the program reports its port. The conf file is read straight after, so the
    // program must have written it before this line.
    ASSERT_EQ(std::fscanf(lines, "listening on %u", &port), 1);
    const std::string conf = VqTempDir::read(root.file("config/conapi.conf"));
    EXPECT_EQ(conf, "darv.conapi.service.test.name=my service\ndarv.conapi.service.test.port=" +
                        std::to_string(port) + "\ndarv.conapi.service.test.host=127.0.0.1\n");

    RawClient client(static_cast<unsigned short>(port));
    ASSERT_TRUE(client.Ok());
    ASSERT_TRUE(client.Send(0, kVqTestRequest, 0, 0, "ping"));
    VqTestChannelMessage answer;
    ASSERT_TRUE(client.Next(answer));
    EXPECT_EQ(VqTestString(answer.payload), "ping");

    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // WIFEXITED is true only if the program returned or called exit. One ended by SIGTERM itself
    // would fail here, so this shows that the signal was handled and the exit code was 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::fclose(lines);
}
