#ifndef VQ_TEST_CONAPI_SERVICE_H
#define VQ_TEST_CONAPI_SERVICE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VqTestConApiCodec.h"

/* One channel message the service received, in arrival order. */
struct VqTestConApiReceived {
    int connection = -1; /* accept order, from 0 */
    VqTestChannelMessage message;
    VqTestBytes frame; /* the whole transport frame as it arrived */
};

/* How the service answers one request. */
struct VqTestConApiReply {
    enum Kind { Ok, Error, Never, Close, CloseMidFrame } kind = Ok;
    int delayMs = 0;
    VqTestBytes payload;
};

/* A local service that speaks the connection API's wire format on a
   loopback port, for tests and for trying the API out by hand.

   It accepts any number of connections, reads each on a thread of its own,
   records every channel message per connection and provider id, and answers
   requests (type 1) under the same provider and message ids. By default a
   request is answered at once with its own payload (type 2); a payload that
   starts with a command word is answered as the word says:
     "error:REST"      type 3 with REST
     "late:MS:REST"    type 2 with REST, MS milliseconds later
     "never:REST"      never
     "close:REST"      the connection is closed instead
     "cut:REST"        half a response frame is written, then the connection closed
   and a standalone message (type 4) starting with
     "echo:REST"       is sent back as a standalone message REST
     "request:REST"    makes the service send a request REST of its own
   Without a command word, SetReplyMode or SetResponder decides.

   Tests also push messages and requests of their own, write chosen raw bytes
   (split anywhere, several frames at once, malformed), and close a
   connection, also mid-frame. Every method may be called from any thread
   while the service runs. */
class CVqTestConApiService {
public:
    CVqTestConApiService();
    ~CVqTestConApiService();
    CVqTestConApiService(const CVqTestConApiService&) = delete;
    CVqTestConApiService& operator=(const CVqTestConApiService&) = delete;

    /* Listens on 127.0.0.1:port (0 picks a free port); false with a message. */
    bool Start(std::string& error, unsigned short port = 0);
    /* Closes the listener and every connection and joins every thread.
       Idempotent; the destructor calls it. */
    void Stop();
    unsigned short Port() const { return m_port; }

    /* How requests without a command word are answered. */
    void SetReplyMode(VqTestConApiReply::Kind kind, int delayMs = 0);
    /* Full control: the answer to every request without a command word. */
    void SetResponder(std::function<VqTestConApiReply(const VqTestConApiReceived&)> responder);
    /* Called on each event line ("received ...", "answered ..."); for the
       program's log. */
    void SetLog(std::function<void(const std::string&)> log);

    /* What arrived so far. */
    std::vector<VqTestConApiReceived> Received() const;
    std::vector<VqTestConApiReceived> ReceivedFrom(std::uint32_t providerId) const;
    /* Every byte that arrived on one connection. */
    VqTestBytes RawReceived(int connection) const;
    /* Streams the service could not read (one text each). */
    std::vector<std::string> ProtocolErrors() const;
    int Connections() const;     /* accepted so far */
    int OpenConnections() const; /* not yet closed by either side */
    /* The connection a provider id was last seen on, -1 when never. */
    int ConnectionOf(std::uint32_t providerId) const;
    /* Requests answered so far (replies written). */
    int Answered() const;

    /* Waits until done() holds (checked whenever something happens, and at
       least every 20 ms); false after timeoutMs. done may call the getters. */
    bool WaitUntil(const std::function<bool()>& done, int timeoutMs) const;
    bool WaitForReceived(std::size_t count, int timeoutMs) const;
    bool WaitForConnections(int count, int timeoutMs) const;
    /* The response (type 2 or 3) to the service's own request. */
    bool WaitForResponse(std::uint32_t providerId, std::uint32_t messageId, int timeoutMs,
                         VqTestConApiReceived& response) const;

    /* Standalone message (type 4, id 0) to a provider, on the connection it
       was last seen on. */
    bool SendMessage(std::uint32_t providerId, const VqTestBytes& payload);
    /* A request of the service's own (type 1). */
    bool SendRequest(std::uint32_t providerId, std::uint32_t messageId, std::uint32_t timeoutMs,
                     const VqTestBytes& payload);
    /* Any channel message, e.g. a response to a request nobody sent. */
    bool SendChannelMessage(std::uint32_t providerId, std::uint8_t type, std::uint32_t messageId,
                            std::uint32_t timeoutMs, const VqTestBytes& payload);
    /* Raw bytes on a connection, in one write. */
    bool WriteRaw(int connection, const VqTestBytes& bytes);
    /* Raw bytes cut at the given offsets (ascending), each piece its own
       write, pauseMs between pieces (TCP_NODELAY is set, so pieces leave
       apart). */
    bool WriteInPieces(int connection, const VqTestBytes& bytes,
                       const std::vector<std::size_t>& cuts, int pauseMs = 5);
    /* Closes a connection: a FIN, then a reset when the peer writes on. */
    void CloseConnection(int connection);
    /* Writes the first keep bytes of bytes, then closes the connection. */
    bool CloseMidFrame(int connection, const VqTestBytes& bytes, std::size_t keep);

    /* Frames above this size are a protocol error (the connection is closed). */
    static constexpr std::size_t kMaxFrame = 64u << 20;

private:
    struct Connection;
    struct Delayed {
        int connection;
        VqTestBytes bytes;
        bool closeAfter;
    };

    void AcceptLoop();
    void ReadLoop(Connection& connection);
    void Handle(Connection& connection, VqTestConApiReceived received);
    void Answer(int connection, const VqTestChannelMessage& request);
    VqTestConApiReply Decide(const VqTestConApiReceived& received, VqTestBytes& rest) const;
    void TimerLoop();
    void Schedule(int delayMs, Delayed job);
    Connection* Find(int connection) const;
    bool Write(Connection& connection, const std::uint8_t* data, std::size_t length);
    void Close(Connection& connection);
    void Log(const std::string& line) const;
    void Changed() const;

    unsigned short m_port = 0;
    int m_listener = -1;
    int m_wakePipe[2] = {-1, -1};
    bool m_running = false;
    std::thread m_acceptThread;
    std::thread m_timerThread;

    mutable std::mutex m_lock; /* guards everything below */
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::vector<VqTestConApiReceived> m_received;
    std::vector<std::string> m_errors;
    std::map<std::uint32_t, int> m_providerConnection;
    int m_answered = 0;
    std::uint32_t m_nextOwnRequest = 1000;
    VqTestConApiReply::Kind m_replyKind = VqTestConApiReply::Ok;
    int m_replyDelayMs = 0;
    std::function<VqTestConApiReply(const VqTestConApiReceived&)> m_responder;
    std::function<void(const std::string&)> m_log;
    std::multimap<std::chrono::steady_clock::time_point, Delayed> m_delayed;
};

#endif
