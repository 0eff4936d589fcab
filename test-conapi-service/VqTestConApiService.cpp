/*
 * Runs a TCP server on the loopback address for tests: it records what clients send, answers
 * requests, and lets a test send, split or cut bytes itself. An accept thread starts one reader
 * thread per connection; the reader cuts the bytes into frames, decodes, records and answers them,
 * and a timer thread sends the late answers. m_lock guards the records and settings, while
 * sendLock guards a connection's writes; the two are not held together. Changes wake the waiting
 * methods through m_changed. Start comes first, and Stop joins the threads.
 */
#include "VqTestConApiService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Owned by m_connections, where id is the index. Entries stay there after the socket closes, so a
// pointer from Find remains usable without m_lock and a late Write just finds closing set.
struct CVqTestConApiService::Connection {
    int id = -1;
    int fd = -1;
    std::thread reader;
    std::mutex sendLock; /* one writer at a time; guards fd and closing */
    bool closing = false;
    bool open = true; /* guarded by the service's lock */
    VqTestBytes raw;  /* guarded by the service's lock */
};

namespace {

using Clock = std::chrono::steady_clock;

std::string Describe(const VqTestChannelMessage& m)
{
    return "type " + std::to_string(m.type) + " id " + std::to_string(m.messageId) + " provider " +
           std::to_string(m.providerId) + " timeout " + std::to_string(m.timeoutMs) + " (" +
           std::to_string(m.payload.size()) + " bytes)";
}

/* Splits "word:rest" off a payload; false when it does not start with word. */
bool TakeWord(const VqTestBytes& payload, const char* word, VqTestBytes& rest)
{
    // rest is left alone on a mismatch, so callers can try one word after another. Taking "echo:"
    // off "echo:hi" leaves "hi".
    const std::size_t n = std::strlen(word);
    if (payload.size() < n || std::memcmp(payload.data(), word, n) != 0)
        return false;
    rest.assign(payload.begin() + static_cast<std::ptrdiff_t>(n), payload.end());
    return true;
}

} // namespace

CVqTestConApiService::CVqTestConApiService() = default;

CVqTestConApiService::~CVqTestConApiService()
{
    Stop();
}

bool CVqTestConApiService::Start(std::string& error, unsigned short port)
{
    if (m_running) {
        error = "the service is already running";
        return false;
    }
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int on = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    // Port 0 lets the system choose, and getsockname then overwrites address with the real port.
    // The pipe comes last, so a failure anywhere in the chain leaves just the listener to close.
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 64) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(m_listener);
        m_listener = -1;
        return false;
    }
    m_port = ntohs(address.sin_port);
    {
        // Must be false before the timer thread starts, or its loop would end at once.
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = false;
    }
    m_running = true;
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    m_timerThread = std::thread([this] { TimerLoop(); });
    Log("listening on 127.0.0.1:" + std::to_string(m_port));
    return true;
}

// Must not be called from a responder or log function: those can run on the threads joined here,
// and a thread cannot join itself.
void CVqTestConApiService::Stop()
{
    if (!m_running)
        return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Set under the same lock as the clearing, so Schedule cannot add a job afterwards; late
        // answers still waiting are dropped.
        m_stopping = true;
        m_delayed.clear();
    }
    m_changed.notify_all();
    const char byte = 1;
    if (::write(m_wakePipe[1], &byte, 1) < 0)
        Log("cannot wake the accept thread");
    // The accept thread ends before the list is copied below, so no connection can be added after
    // the copy. The joins then run without m_lock, which a reader needs on its way out.
    m_acceptThread.join();
    m_timerThread.join();
    std::vector<Connection*> connections;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto& c : m_connections)
            connections.push_back(c.get());
    }
    for (Connection* c : connections) {
        Close(*c);
        c->reader.join();
    }
    ::close(m_listener);
    ::close(m_wakePipe[0]);
    ::close(m_wakePipe[1]);
    m_listener = m_wakePipe[0] = m_wakePipe[1] = -1;
    m_running = false;
    Log("stopped");
}

void CVqTestConApiService::AcceptLoop()
{
    for (;;) {
        // The wake pipe is watched beside the listener so that Stop can end a poll with no time
        // limit. After EINTR both revents are still zero and the loop goes round again.
        pollfd waits[2] = {{m_wakePipe[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 && errno != EINTR)
            return;
        if (waits[0].revents != 0)
            return;
        if ((waits[1].revents & POLLIN) == 0)
            continue;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::unique_ptr<Connection> connection(new Connection);
        connection->fd = fd;
        Connection* c = connection.get();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Taking the size before the push makes the id the index: 0 for the first connection.
            // It is set before the reader starts, as that thread uses it in logs and records.
            c->id = static_cast<int>(m_connections.size());
            m_connections.push_back(std::move(connection));
            c->reader = std::thread([this, c] { ReadLoop(*c); });
        }
        Changed();
        Log("connection " + std::to_string(c->id) + " accepted");
    }
}

void CVqTestConApiService::ReadLoop(Connection& connection)
{
    CVqTestFrameReader reader(kMaxFrame);
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t got = ::recv(connection.fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            break;
        }
        {
            // Stored before parsing, so RawReceived also shows bytes that form no valid frame.
            std::lock_guard<std::mutex> guard(m_lock);
            connection.raw.insert(connection.raw.end(), chunk, chunk + got);
        }
        Changed();
        reader.Append(chunk, static_cast<std::size_t>(got));
        bool broken = false;
        for (;;) {
            VqTestConApiReceived received;
            VqTestBytes payload;
            std::string error;
            const CVqTestFrameReader::Result r = reader.Next(received.frame, payload, error);
            if (r == CVqTestFrameReader::NeedMore)
                break;
            if (r == CVqTestFrameReader::Broken ||
                !VqTestDecodeFramePayload(payload.data(), payload.size(), received.message,
                                          error)) {
                const std::string text =
                    "connection " + std::to_string(connection.id) + ": " + error;
                {
                    std::lock_guard<std::mutex> guard(m_lock);
                    m_errors.push_back(text);
                }
                Changed();
                Log(text);
                // A Broken stream cannot be cut into frames any more and ends the connection. A
                // frame with bad inner layers is noted as an error and skipped, since the next
                // frame can still be found.
                if (r == CVqTestFrameReader::Broken) {
                    broken = true;
                    break;
                }
                continue;
            }
            received.connection = connection.id;
            Handle(connection, std::move(received));
        }
        if (broken)
            break;
    }
    {
        // sendLock keeps the descriptor from being closed under a Write in progress. Once closing
        // is set, later writes stay off a number the system may give to a new socket.
        std::lock_guard<std::mutex> sending(connection.sendLock);
        /* A closing that the service chose resets the connection, so the
           peer's next write fails at once instead of one write later. */
        if (connection.closing) {
            linger reset = {1, 0};
            ::setsockopt(connection.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        connection.closing = true;
        ::close(connection.fd);
        connection.fd = -1;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        connection.open = false;
    }
    Changed();
    Log("connection " + std::to_string(connection.id) + " closed");
}

void CVqTestConApiService::Handle(Connection& connection, VqTestConApiReceived received)
{
    const VqTestChannelMessage message = received.message;
    {
        // Recorded before answering, so a test that has seen an answer finds its request in the
        // record. A provider seen on a new connection moves to it, and later sends follow.
        std::lock_guard<std::mutex> guard(m_lock);
        m_providerConnection[message.providerId] = connection.id;
        m_received.push_back(received);
    }
    Changed();
    Log("connection " + std::to_string(connection.id) + " received " + Describe(message));
    VqTestBytes rest;
    if (message.type == kVqTestRequest) {
        Answer(connection.id, message);
    } else if (message.type == kVqTestStandalone && TakeWord(message.payload, "echo:", rest)) {
        SendMessage(message.providerId, rest);
    } else if (message.type == kVqTestStandalone && TakeWord(message.payload, "request:", rest)) {
        std::uint32_t id;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            id = m_nextOwnRequest++;
        }
        // Waiting here for the response would block the reader that has to receive it. It is
        // recorded when it comes, and WaitForResponse can find it.
        SendRequest(message.providerId, id, 5000, rest);
    }
}

// Picks the reply in order of rank: a leading word in the payload, then the responder, then the
// reply mode. A word is stripped before the payload is sent back, the reply mode returns it whole,
// and a responder's reply is taken as it is, with its own kind and delay.
VqTestConApiReply CVqTestConApiService::Decide(const VqTestConApiReceived& received,
                                               VqTestBytes& rest) const
{
    VqTestConApiReply reply;
    const VqTestBytes& payload = received.message.payload;
    if (TakeWord(payload, "error:", rest)) {
        reply.kind = VqTestConApiReply::Error;
    } else if (TakeWord(payload, "never:", rest)) {
        reply.kind = VqTestConApiReply::Never;
    } else if (TakeWord(payload, "close:", rest)) {
        reply.kind = VqTestConApiReply::Close;
    } else if (TakeWord(payload, "cut:", rest)) {
        reply.kind = VqTestConApiReply::CloseMidFrame;
    } else if (TakeWord(payload, "late:", rest)) {
        // For "late:200:hi" rest is "200:hi": the colon at 3 gives a delay of 200 and the payload
        // "hi". With no second colon, as in "late:200", the payload is empty. Text that is no
        // number gives 0 from atoi, hence an immediate answer.
        const std::string text = VqTestString(rest);
        const std::size_t colon = text.find(':');
        reply.delayMs = std::atoi(text.substr(0, colon).c_str());
        rest = colon == std::string::npos ? VqTestBytes() : VqTestText(text.substr(colon + 1));
    } else {
        std::function<VqTestConApiReply(const VqTestConApiReceived&)> responder;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            responder = m_responder;
            reply.kind = m_replyKind;
            reply.delayMs = m_replyDelayMs;
        }
        // Called on a copy and without m_lock, so a responder may itself use methods that take the
        // lock.
        if (responder)
            return responder(received);
        reply.payload = payload;
        return reply;
    }
    reply.payload = rest;
    return reply;
}

// Runs on the connection's reader thread, so a slow responder holds up reading; a delay goes to
// the timer instead. The response carries the request's provider and message id, by which the peer
// can match it.
void CVqTestConApiService::Answer(int connection, const VqTestChannelMessage& request)
{
    VqTestConApiReceived received;
    received.connection = connection;
    received.message = request;
    VqTestBytes rest;
    const VqTestConApiReply reply = Decide(received, rest);
    const std::uint8_t type =
        reply.kind == VqTestConApiReply::Error ? kVqTestResponseError : kVqTestResponseOk;
    const VqTestBytes wire =
        VqTestWire(request.providerId, type, request.messageId, 0, reply.payload);
    Connection* c = Find(connection);
    if (!c)
        return;
    switch (reply.kind) {
    case VqTestConApiReply::Never:
        Log("request " + std::to_string(request.messageId) + " left unanswered");
        return;
    case VqTestConApiReply::Close:
        CloseConnection(connection);
        return;
    case VqTestConApiReply::CloseMidFrame:
        // For "cut:ab" the wire is 48 header bytes and 2 of payload; 25 go out, which ends inside
        // the IPC header.
        CloseMidFrame(connection, wire, wire.size() / 2);
        return;
    default:
        break;
    }
    // The kinds handled above ignore the delay. Later requests are not held back, so their answers
    // can overtake this one.
    if (reply.delayMs > 0) {
        Schedule(reply.delayMs, Delayed{connection, wire, false});
        return;
    }
    if (Write(*c, wire.data(), wire.size())) {
        {
            // Counted after the write, so the peer may have the answer before Answered shows it.
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_answered;
        }
        Changed();
        Log("answered request " + std::to_string(request.messageId) + " with type " +
            std::to_string(type));
    }
}

void CVqTestConApiService::Schedule(int delayMs, Delayed job)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stopping)
            return;
        m_delayed.emplace(Clock::now() + std::chrono::milliseconds(delayMs), std::move(job));
    }
    // The new job may be due before the one the timer sleeps for. WaitUntil waits on m_changed
    // too, so waking a single thread could miss the timer.
    m_changed.notify_all();
}

// Holds m_lock except while it sends, closes and logs. After a wait it looks at the queue afresh,
// so a spurious wake does no harm: asleep for a job due in 500 ms, it turns to a new one due in
// 100 ms.
void CVqTestConApiService::TimerLoop()
{
    std::unique_lock<std::mutex> guard(m_lock);
    while (!m_stopping) {
        if (m_delayed.empty()) {
            m_changed.wait(guard);
            continue;
        }
        const auto due = m_delayed.begin()->first;
        if (Clock::now() < due) {
            m_changed.wait_until(guard, due);
            continue;
        }
        Delayed job = std::move(m_delayed.begin()->second);
        m_delayed.erase(m_delayed.begin());
        Connection* c =
            job.connection >= 0 && job.connection < static_cast<int>(m_connections.size())
                ? m_connections[static_cast<std::size_t>(job.connection)].get()
                : nullptr;
        // send can block and Log takes m_lock, so neither may run with it held. The job was moved
        // out and erased first, as the queue may change from here on.
        guard.unlock();
        if (c && Write(*c, job.bytes.data(), job.bytes.size())) {
            {
                std::lock_guard<std::mutex> counting(m_lock);
                ++m_answered;
            }
            Changed();
            Log("answered a request late on connection " + std::to_string(job.connection));
        }
        if (c && job.closeAfter)
            Close(*c);
        guard.lock();
    }
}

CVqTestConApiService::Connection* CVqTestConApiService::Find(int connection) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (connection < 0 || connection >= static_cast<int>(m_connections.size()))
        return nullptr;
    return m_connections[static_cast<std::size_t>(connection)].get();
}

// The lock is held until the last byte, so that frames from the reader, the timer and test threads
// do not mix. False can also come after a part was sent.
bool CVqTestConApiService::Write(Connection& connection, const std::uint8_t* data,
                                 std::size_t length)
{
    std::lock_guard<std::mutex> sending(connection.sendLock);
    if (connection.closing)
        return false;
    while (length > 0) {
        // send may take fewer bytes than asked, hence the loop. MSG_NOSIGNAL turns a lost peer
        // into an error return in place of a SIGPIPE, which by default ends the program.
        const ssize_t sent = ::send(connection.fd, data, length, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

void CVqTestConApiService::Close(Connection& connection)
{
    std::lock_guard<std::mutex> sending(connection.sendLock);
    // Also true once the reader has closed the socket, when fd is -1.
    if (connection.closing)
        return;
    connection.closing = true;
    /* Ends the reader's recv; the reader closes the socket. */
    ::shutdown(connection.fd, SHUT_RDWR);
}

// Affects requests decided from now on; answers already queued keep their kind and delay.
void CVqTestConApiService::SetReplyMode(VqTestConApiReply::Kind kind, int delayMs)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_replyKind = kind;
    m_replyDelayMs = delayMs;
}

// An empty function returns to the reply mode. With several connections the responder may run on
// several threads at once.
void CVqTestConApiService::SetResponder(
    std::function<VqTestConApiReply(const VqTestConApiReceived&)> responder)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_responder = std::move(responder);
}

void CVqTestConApiService::SetLog(std::function<void(const std::string&)> log)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_log = std::move(log);
}

std::vector<VqTestConApiReceived> CVqTestConApiService::Received() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_received;
}

std::vector<VqTestConApiReceived> CVqTestConApiService::ReceivedFrom(std::uint32_t providerId) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<VqTestConApiReceived> out;
    for (const auto& r : m_received)
        if (r.message.providerId == providerId)
            out.push_back(r);
    return out;
}

VqTestBytes CVqTestConApiService::RawReceived(int connection) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (connection < 0 || connection >= static_cast<int>(m_connections.size()))
        return {};
    return m_connections[static_cast<std::size_t>(connection)]->raw;
}

std::vector<std::string> CVqTestConApiService::ProtocolErrors() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_errors;
}

// Counts closed connections too, as their entries are not removed.
int CVqTestConApiService::Connections() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_connections.size());
}

int CVqTestConApiService::OpenConnections() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    int open = 0;
    for (const auto& c : m_connections)
        open += c->open ? 1 : 0;
    return open;
}

// Gives the connection that last carried the provider, even if closed since; for -1 Find returns
// null.
int CVqTestConApiService::ConnectionOf(std::uint32_t providerId) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_providerConnection.find(providerId);
    return found == m_providerConnection.end() ? -1 : found->second;
}

int CVqTestConApiService::Answered() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_answered;
}

// done runs without m_lock, because the conditions below take it themselves. A change between that
// test and the wait could go unnoticed, so a wait is set to 20 ms at the longest. With a timeout
// of 50 and no notice, done is tested at about 0, 20, 40 and 50 ms; a timeout of 0 still tests it
// once.
bool CVqTestConApiService::WaitUntil(const std::function<bool()>& done, int timeoutMs) const
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (done())
            return true;
        std::unique_lock<std::mutex> guard(m_lock);
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        m_changed.wait_until(guard, std::min(deadline, now + std::chrono::milliseconds(20)));
    }
}

// count is the total recorded so far, not the number of new messages.
bool CVqTestConApiService::WaitForReceived(std::size_t count, int timeoutMs) const
{
    return WaitUntil([&] { return Received().size() >= count; }, timeoutMs);
}

bool CVqTestConApiService::WaitForConnections(int count, int timeoutMs) const
{
    return WaitUntil([&] { return Connections() >= count; }, timeoutMs);
}

// Looks through the whole record, so a response that came before the call counts, and a reused
// message id finds the oldest one. response is written on success alone.
bool CVqTestConApiService::WaitForResponse(std::uint32_t providerId, std::uint32_t messageId,
                                           int timeoutMs, VqTestConApiReceived& response) const
{
    return WaitUntil(
        [&] {
            for (const auto& r : ReceivedFrom(providerId)) {
                if (r.message.messageId == messageId && (r.message.type == kVqTestResponseOk ||
                                                         r.message.type == kVqTestResponseError)) {
                    response = r;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
}

// The provider must have sent something first, since its connection is learnt from received
// messages. The type is not checked, so a test may send unknown ones.
bool CVqTestConApiService::SendChannelMessage(std::uint32_t providerId, std::uint8_t type,
                                              std::uint32_t messageId, std::uint32_t timeoutMs,
                                              const VqTestBytes& payload)
{
    Connection* c = Find(ConnectionOf(providerId));
    if (!c)
        return false;
    const VqTestBytes wire = VqTestWire(providerId, type, messageId, timeoutMs, payload);
    return Write(*c, wire.data(), wire.size());
}

bool CVqTestConApiService::SendMessage(std::uint32_t providerId, const VqTestBytes& payload)
{
    return SendChannelMessage(providerId, kVqTestStandalone, 0, 0, payload);
}

// Returns once written. The id should differ from those that "request:" messages draw from
// m_nextOwnRequest, or the responses cannot be told apart.
bool CVqTestConApiService::SendRequest(std::uint32_t providerId, std::uint32_t messageId,
                                       std::uint32_t timeoutMs, const VqTestBytes& payload)
{
    return SendChannelMessage(providerId, kVqTestRequest, messageId, timeoutMs, payload);
}

bool CVqTestConApiService::WriteRaw(int connection, const VqTestBytes& bytes)
{
    Connection* c = Find(connection);
    return c && Write(*c, bytes.data(), bytes.size());
}

// cuts are rising offsets from the start, not sizes: {3, 10} over 25 bytes sends 0-3, 3-10 and
// 10-25. Offsets past the end are clamped, and a falling one returns false after the earlier
// pieces have gone out. A piece takes sendLock anew, so another thread's frame can land between
// two.
bool CVqTestConApiService::WriteInPieces(int connection, const VqTestBytes& bytes,
                                         const std::vector<std::size_t>& cuts, int pauseMs)
{
    Connection* c = Find(connection);
    if (!c)
        return false;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t to = i < cuts.size() ? std::min(cuts[i], bytes.size()) : bytes.size();
        if (to < from)
            return false;
        if (to > from && !Write(*c, bytes.data() + from, to - from))
            return false;
        from = to;
        if (i < cuts.size() && pauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    return true;
}

void CVqTestConApiService::CloseConnection(int connection)
{
    Connection* c = Find(connection);
    if (c)
        Close(*c);
}

// Closes even when the write fails; a keep beyond the size sends everything.
bool CVqTestConApiService::CloseMidFrame(int connection, const VqTestBytes& bytes, std::size_t keep)
{
    Connection* c = Find(connection);
    if (!c)
        return false;
    const bool written = Write(*c, bytes.data(), std::min(keep, bytes.size()));
    Close(*c);
    return written;
}

// Must be called without m_lock, which it takes to copy the function. The copy runs unlocked and
// on several threads, so the function must cope with overlapping calls.
void CVqTestConApiService::Log(const std::string& line) const
{
    std::function<void(const std::string&)> log;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        log = m_log;
    }
    if (log)
        log(line);
}

void CVqTestConApiService::Changed() const
{
    m_changed.notify_all();
}
