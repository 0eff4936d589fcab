/*
 * Plays the agent's side of the policy protocol against a server on the loopback address. Connect
 * opens the socket, Handshake sets up the cipher on it, and Request then seals one request, sends
 * it and waits for its reply, so the calls must come in that order. QueryMaxMessageSize is a
 * Request with a fixed query. The socket and cipher are shared by these steps without a lock, and
 * outcomes come back as a VqTestExchange value.
 */
#include "VqTestAgentClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "VqAgentTliPacket.h"
#include "VqFips140Mode.h"
#include "VqHandshake.h"
#include "VqSecureZero.h"
#include "VqTestSealedFrames.h"
#include "VqTliBuffer.h"

const char* VqTestExchangeName(VqTestExchange result)
{
    // Without a default case, compilers that check enum switches can report an enumerator missing
    // here; the "?" is left for values outside the enum.
    switch (result) {
    case VqTestExchange::Ok:
        return "ok";
    case VqTestExchange::SendFailed:
        return "send failed";
    case VqTestExchange::Closed:
        return "closed by the server";
    case VqTestExchange::Error:
        return "socket error";
    case VqTestExchange::TimedOut:
        return "timed out";
    case VqTestExchange::Unreadable:
        return "unreadable reply";
    }
    return "?";
}

CVqTestAgentClient::~CVqTestAgentClient()
{
    Close();
    VqSecureZero(m_newSecret, sizeof m_newSecret);
}

int CVqTestAgentClient::Connect(unsigned short port)
{
    // Drops an earlier connection first; overwriting m_socket would leak its descriptor.
    Close();
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0)
        return errno;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Saved before Close, whose own system call may change errno.
        const int error = errno;
        Close();
        return error;
    }
    return 0;
}

int CVqTestAgentClient::Handshake(const char* agentName, const char* secret,
                                  unsigned long apiVersion)
{
    // Clears what an earlier handshake left, so NewSecret cannot return a stale secret when this
    // one hands out none.
    VqSecureZero(m_newSecret, sizeof m_newSecret);
    m_newSecretTime = 0;
    /* As an agent's initialisation does: the toolkit needs a settled mode. */
    CVqFips140Mode::resolveSetting();
    return VqAgentTli_TCPClientHandshake(&m_socket, &m_cipher, apiVersion, agentName, secret,
                                         m_newSecret, &m_newSecretTime);
}

VqTestExchange CVqTestAgentClient::Request(const VqTestRequest& request, VqTestReply& reply,
                                           int timeoutSeconds)
{
    CVqAgentTliPacket packet(VQ_PACKET_VERSION);
    CVqTliBuffer record(CVqTliBuffer::kMaxAllowedSize, CVqTliBuffer::kMinBlockSize);
    // A request that fails to encode is never sent, and the packet is wiped on either outcome.
    const bool sent = VqTestEncodeRequest(request, packet) &&
                      VqTestSendSealed(m_socket, m_cipher, packet.GetBuffer(),
                                       packet.GetDataLength(), record);
    packet.ZeroFill();
    if (!sent)
        return VqTestExchange::SendFailed;

    CVqTliBuffer plain(CVqTliBuffer::kMaxAllowedSize, CVqTliBuffer::kMinBlockSize);
    const int received = VqTestReceiveSealed(m_socket, m_cipher, record, plain, timeoutSeconds);
    if (received == 0)
        return VqTestExchange::Closed;
    if (received == -1)
        return VqTestExchange::Error;
    if (received == -2)
        return VqTestExchange::TimedOut;
    // Results 0, -1 and -2 are handled above, so a further negative result skips decoding and ends
    // as Unreadable.
    const bool decoded = received > 0 && VqTestDecodeReply(plain.GetBuffer(), received, reply);
    plain.ZeroFill();
    return decoded ? VqTestExchange::Ok : VqTestExchange::Unreadable;
}

VqTestExchange CVqTestAgentClient::QueryMaxMessageSize(long& size, int timeoutSeconds)
{
    VqTestRequest query;
    query.code = VQ_REQ_MAX_MESSAGE_SIZE;
    query.headerVersion = VQ_SIZE_QUERY_HEADER_VERSION;
    VqTestReply reply;
    const VqTestExchange result = Request(query, reply, timeoutSeconds);
    if (result != VqTestExchange::Ok)
        return result;
    // size is written only on Ok; on other results the caller's value stays as it was.
    if (reply.code != VQ_REPLY_ACCEPT || reply.attrs.empty())
        return VqTestExchange::Unreadable;
    size = VqTestReadSizeQueryValue(reply.attrs.front().value);
    return VqTestExchange::Ok;
}

void CVqTestAgentClient::Close()
{
    if (m_socket >= 0)
        ::close(m_socket);
    // Marks the socket as gone, so a repeated Close, such as the destructor's, does nothing.
    m_socket = -1;
}
