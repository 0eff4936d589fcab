/*
 * Serves one agent connection from handshake to close, following the fault settings in the shared
 * server state. Serve builds a Session on the socket, whose Run performs the handshake and then
 * loops: receive a sealed frame, decode it, ask the policy for a reply, seal and send it. Transact
 * bodies take a separate path past the packet decoder. Counters and log lines go to the shared
 * state along the way. The descriptor belongs to the connection until the Session's destructor
 * releases and closes it, and a mutex guards that handover against Interrupt.
 */
#include "VqTestConnection.h"

#include <sys/socket.h>

#include <algorithm>

#include "VqAgentTliClientSocketProvider.h"
#include "VqAgentTliCryptoProvider.h"
#include "VqAgentTliIO.h"
#include "VqAgentTliPacket.h"
#include "VqSecureZero.h"
#include "VqTestHandshake.h"
#include "VqTestMessages.h"
#include "VqTestSealedFrames.h"
#include "VqTestServerState.h"

CVqTestConnection::CVqTestConnection(int socket, long id, VqTestServerState& state)
    : m_state(state), m_id(id), m_socket(socket)
{
}

CVqTestConnection::~CVqTestConnection()
{
    /* Serve closes the socket; this covers a connection never served. */
    Close(true /* reset: nothing is owed to such a peer */);
}

// Taking the descriptor and storing -1 under one lock means a single caller gets it; later callers
// get -1, so it is not closed twice.
int CVqTestConnection::ReleaseSocket()
{
    std::lock_guard<std::mutex> guard(m_socketLock);
    int s = m_socket;
    m_socket = -1;
    return s;
}

// Shuts the socket down instead of closing it: a receive blocked in Serve returns, while the
// descriptor number stays taken until its owner closes it.
void CVqTestConnection::Interrupt()
{
    std::lock_guard<std::mutex> guard(m_socketLock);
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
}

void CVqTestConnection::Close(bool reset)
{
    const int s = ReleaseSocket();
    if (s < 0)
        return;
    CVqAgentTliClientSocketProvider closing(s);
    // CloseConnection's argument has the opposite sense, so reset is negated.
    closing.CloseConnection(!reset);
}

/* The served part of one connection, between the handshake and the close. */
class CVqTestConnection::Session {
public:
    // m_socket and m_peer refer to the same descriptor, which the owner also still holds; the
    // destructor settles who closes it.
    Session(CVqTestConnection& owner, int socket)
        : m_owner(owner), m_state(owner.m_state), m_socket(socket), m_peer(socket)
    {
    }

    // Releases before closing, so a later Interrupt finds -1 and cannot shut down a number the
    // system has given to another socket.
    ~Session()
    {
        /* The provider must not close the socket behind the owner's back. */
        m_owner.ReleaseSocket();
        /* A stopping server never lingers on an agent that is not reading. */
        m_peer.CloseConnection(!m_reset && !m_state.Stopping());
    }

    void Run()
    {
        m_state.log.Line("connection %ld accepted from %s:%d", m_owner.m_id, m_peer.GetPeerHost(),
                         m_peer.GetPeerPort());
        // This fault is read once per connection, before the handshake; changing it later does not
        // affect a connection already past this point.
        if (m_state.faults.neverHandshake.load()) {
            m_state.log.Line("connection %ld: not answering the handshake", m_owner.m_id);
            DrainUntilClosed();
            return;
        }
        if (Handshake())
            ServeRequests();
        m_state.log.Line("connection %ld closed", m_owner.m_id);
    }

private:
    // Reads and discards what the agent sends, so that its close is noticed. A receive result of 0
    // or below ends the loop, which is also how Interrupt gets through.
    void DrainUntilClosed()
    {
        char scratch[1024];
        int s = m_socket;
        while (TCPReceive(s, scratch, sizeof scratch, 0) > 0) {
        }
        m_state.log.Line("connection %ld closed without a handshake", m_owner.m_id);
    }

    bool Handshake()
    {
        const VqTestHandshakeOutcome outcome = VqTestRespond(m_peer, m_cipher, m_state);
        // A failed handshake records only its result and the failure count, leaving
        // lastAgentVersion from an earlier success. A successful one adds to one cipher counter,
        // and also to handshakesWithPrevious when the previous secret was used.
        m_state.stats.Update([&](VqTestServerCounters& c) {
            c.lastHandshakeResult = outcome.result;
            if (!outcome.ok) {
                ++c.handshakeFailures;
                return;
            }
            c.lastAgentVersion = static_cast<unsigned long>(outcome.agentVersion);
            if (outcome.previousSecret)
                ++c.handshakesWithPrevious;
            if (outcome.form == VqTestCipherForm::Aes)
                ++c.handshakesAes;
            else if (outcome.form == VqTestCipherForm::Rc2)
                ++c.handshakesRc2;
            else
                ++c.handshakesRc4;
        });
        if (!outcome.ok) {
            m_state.log.Line("connection %ld handshake failed: agent \"%s\", result %d",
                             m_owner.m_id, outcome.agentName.c_str(), outcome.result);
            return false;
        }
        m_state.log.Line("connection %ld handshake %s: agent \"%s\", version 0x%x, result %d%s",
                         m_owner.m_id, VqTestCipherFormName(outcome.form), outcome.agentName.c_str(),
                         static_cast<unsigned>(outcome.agentVersion), outcome.result,
                         outcome.previousSecret ? " (previous secret; current one handed out)" : "");
        return true;
    }

    void ServeRequests()
    {
        CVqTliBuffer record(CVqTliBuffer::kMaxAllowedSize, CVqTliBuffer::kMinBlockSize);
        CVqTliBuffer plain(CVqTliBuffer::kMaxAllowedSize, CVqTliBuffer::kMinBlockSize);
        long answered = 0;
        while (!m_state.Stopping()) {
            // Set again before each receive, so a changed policy limit applies from the next
            // receive on. The floor kMinMaxMessageSize replaces a smaller policy value.
            record.SetMaxAllowedSize(
                std::max(m_state.policy.GetMaxMessageSize(), CVqTestPolicy::kMinMaxMessageSize));
            const int received = VqTestReceiveSealed(m_socket, m_cipher, record, plain, 0);
            // Tested before the general check below, so a frame that does not decrypt is counted
            // as unreadable; the branch below only logs.
            if (received == VQ_TEST_RECV_UNREADABLE) {
                Unreadable("does not decrypt");
                return;
            }
            if (received <= 0) {
                m_state.log.Line("connection %ld: agent closed or the frame was refused (%d)",
                                 m_owner.m_id, received);
                return;
            }
            // A transact body is not a packet, so it must branch off before the decoder. Reading
            // byte 0 is valid because received is above 0 here.
            if (plain.GetBuffer()[0] == VQ_REQ_TRANSACT) {
                if (!AnswerTransact(received, plain))
                    return;
                continue;
            }
            VqTestRequest request;
            const bool decoded = VqTestDecodeRequest(plain.GetBuffer(), received, request);
            // Wiped before decoded is tested, so a request that fails to parse is cleared as well.
            VqSecureZero(plain.GetBuffer(), static_cast<size_t>(received)); /* what held the request */
            if (!decoded) {
                Unreadable("is not a packet");
                return;
            }
            if (!Answer(request, answered))
                return;
        }
    }

    /* false when the connection must end. */
    bool Answer(const VqTestRequest& request, long& answered)
    {
        // Counted before the faults apply, so a request whose reply is dropped still appears in
        // the statistics.
        m_state.stats.CountRequest(request.code);
        m_state.log.Line("connection %ld request %d, header version 0x%x, %zu attributes",
                         m_owner.m_id, request.code, static_cast<unsigned>(request.headerVersion),
                         request.attrs.size());
        // The connection stays open and the agent simply gets no reply. A dropped reply does not
        // count towards closeAfterRequests.
        if (m_state.faults.dropReplies.load()) {
            m_state.stats.CountReplyDropped();
            m_state.log.Line("connection %ld: reply dropped", m_owner.m_id);
            return true;
        }
        const int delay = m_state.faults.replyDelayMs.load();
        // When Pause returns false the connection ends with this request unanswered, and the
        // policy is never asked.
        if (delay > 0 && !m_state.Pause(delay))
            return false;

        // Asked after the delay, so the reply reflects the policy as it stands then.
        const VqTestReply reply = m_state.policy.Answer(request);
        CVqAgentTliPacket& packet = m_reply;
        // m_reply still holds the previous reply, so its attributes are reset before encoding. The
        // chain stops at the first failure, so a partly encoded reply is not sent.
        const bool sent = packet.ResetRespAttrs() && VqTestEncodeReply(reply, packet) &&
                          VqTestSendSealed(m_socket, m_cipher, packet.GetBuffer(),
                                           packet.GetDataLength(), m_sealed);
        VqSecureZero(packet.GetBuffer(), static_cast<size_t>(packet.GetDataLength()));
        if (!sent) {
            m_state.log.Line("connection %ld: the reply could not be sent", m_owner.m_id);
            return false;
        }
        m_state.stats.CountReplySent();
        m_state.log.Line("connection %ld reply %d, %zu attributes%s%s", m_owner.m_id, reply.code,
                         reply.attrs.size(), reply.note.empty() ? "" : ": ", reply.note.c_str());

        const int limit = m_state.faults.closeAfterRequests.load();
        // Checked after the reply has gone out: with limit 3 the third reply is sent, answered
        // becomes 3 and the connection ends. While the limit is 0 nothing is counted, so a limit
        // set midway counts from that point.
        if (limit > 0 && ++answered >= limit) {
            // Only recorded here; the Session's destructor reads it when it closes the socket.
            m_reset = m_state.faults.closeMode.load() == VqTestCloseMode::Reset;
            m_state.stats.Update([](VqTestServerCounters& c) { ++c.connectionsEndedByFault; });
            m_state.log.Line("connection %ld: %s after %ld requests", m_owner.m_id,
                             m_reset ? "resetting" : "closing", answered);
            return false;
        }
        return true;
    }

    /* A transact body (not a packet): answered from the policy model. */
    bool AnswerTransact(long received, CVqTliBuffer& plain)
    {
        // This path reads none of the fault settings: transact replies are not dropped or delayed
        // here, and do not count towards closeAfterRequests.
        m_state.stats.Update([](VqTestServerCounters& c) { ++c.requests[VQ_REQ_TRANSACT]; });
        const std::string reply =
            m_state.policy.Model().Services().AnswerTransact(plain.GetBuffer(), received);
        // Wiped only once the reply is built, since AnswerTransact reads the body from this
        // buffer.
        plain.ZeroFill();
        m_state.log.Line("connection %ld transact, %ld bytes", m_owner.m_id, received);
        CVqTliBuffer record(CVqTliBuffer::kMaxAllowedSize, CVqTliBuffer::kMinBlockSize);
        if (!VqTestSendSealed(m_socket, m_cipher,
                              reinterpret_cast<const unsigned char*>(reply.data()),
                              static_cast<long>(reply.size()), record)) {
            m_state.log.Line("connection %ld: the reply could not be sent", m_owner.m_id);
            return false;
        }
        m_state.stats.Update([](VqTestServerCounters& c) { ++c.repliesSent; });
        return true;
    }

    // Only counts and logs; the caller must return to end the connection.
    void Unreadable(const char* why)
    {
        m_state.stats.Update([](VqTestServerCounters& c) { ++c.unreadableRequests; });
        m_state.log.Line("connection %ld: a request %s; closing", m_owner.m_id, why);
    }

    CVqTestConnection& m_owner;
    VqTestServerState& m_state;
    // Stays a valid descriptor for the Session's lifetime, because Interrupt only shuts it down.
    const int m_socket;
    CVqAgentTliClientSocketProvider m_peer;
    CVqAgentTliCryptoProvider m_cipher;
    /* The reply and its sealed form, kept from one reply to the next;
       the bytes a reply used are wiped after it. */
    CVqAgentTliPacket m_reply{VQ_PACKET_VERSION};
    CVqTliBuffer m_sealed{CVqTliBuffer::kMaxAllowedSize, CVqTliBuffer::kMinBlockSize};
    // Stays false unless the close-after fault asks for a reset.
    bool m_reset = false;
};

void CVqTestConnection::Serve()
{
    int s;
    {
        std::lock_guard<std::mutex> guard(m_socketLock);
        s = m_socket;
    }
    // The socket is already gone, for instance on a second call. The connection is marked
    // finished, but connectionsEnded is not raised.
    if (s < 0) {
        m_finished = true;
        return;
    }
    {
        // The inner block makes the Session's destructor close the socket before m_finished is
        // set.
        Session session(*this, s);
        session.Run();
    }
    /* Finished first, so a count a test waits for means the slot is free. */
    m_finished = true;
    m_state.stats.Update([](VqTestServerCounters& c) { ++c.connectionsEnded; });
}
