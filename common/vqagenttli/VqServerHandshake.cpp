/*
 * Turns a connected slot into a usable one: it fetches the shared secret, runs the client
 * handshake, stores a new secret if the server sent one, and then asks for the server's maximum
 * message size. An error return means the slot has been released, so callers must not use it
 * afterwards. A size query that fails leaves the result OK and shows only in answered.
 */
#include <string.h>

#include "VqAgentTliPacket.h"
#include "VqConfigFileManager.h"
#include "VqHandshake.h"
#include "VqHandshakeClient.h"
#include "VqLogMessage.h"
#include "VqProtocol.h"
#include "VqSecureZero.h"
#include "VqServerHandle.h"
#include "VqServerTrace.h"

namespace {

enum : unsigned {
    kMsgSecretNotStored = 0x400C009,
    kPrologSecretNotStored = 0x4000009
};

/* Zeroes a secret buffer however the scope is left. */
class SecretBuffer {
public:
    SecretBuffer() { memset(m_bytes, 0, sizeof m_bytes); }
    ~SecretBuffer() { VqSecureZero(m_bytes, sizeof m_bytes); }
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    char* get() { return m_bytes; }
    void clear() { VqSecureZero(m_bytes, sizeof m_bytes); }

private:
    // GetSharedSecret() fills sizeof m_SharedSecret bytes, so this must not be smaller.
    char m_bytes[VQ_HANDSHAKE_SECRET_SIZE];
};

} // namespace

int CVqServerHandle::DoHandShake(CVqConnection* slot)
{
    return DoHandShake(slot, nullptr);
}

int CVqServerHandle::DoHandShake(CVqConnection* slot, bool* answered)
{
    // Cleared first, so that every early return leaves it false.
    if (answered)
        *answered = false;
    SecretBuffer secret;
    SecretBuffer newSecret;
    long newTime = 0;
    VQ_SERVER_TRACE("DoHandShake", "Performing HandShake");

    if (!GetSharedSecret(secret.get())) {
        VQ_SERVER_TRACE("DoHandShake", "Unable to get shared secret.");
        ReleaseConnection(slot, false);
        return VQ_SERVER_SECRET_FAILED;
    }
    /* The reply is awaited no longer than a request would wait for its
       own, so a server that accepts but never answers cannot hold a
       caller past the request time-out. */
    const int replyTimeout =
        m_RequestTimeout > 0 ? m_RequestTimeout : VQ_HANDSHAKE_REPLY_TIMEOUT_SECONDS;
    // A copy, so that the slot keeps its own number for the release whatever the handshake does to
    // this one.
    int socket = slot->m_Socket;
    int result = VqClientHandshake(&socket, slot->m_pCrypto, static_cast<unsigned long>(m_ApiVersion),
                                   m_AgentName, secret.get(), newSecret.get(), &newTime,
                                   replyTimeout);
    // Not needed past this point, so it is wiped now and does not stay in memory during the size
    // query.
    secret.clear();

    if (result != VQ_HANDSHAKE_OK && result != VQ_HANDSHAKE_NEW_SECRET) {
        VQ_SERVER_TRACE("DoHandShake", "Handshake error while creating connection.");
        ReleaseConnection(slot, false);
        return result;
    }
    if (result == VQ_HANDSHAKE_NEW_SECRET) {
        VQ_SERVER_TRACE("DoHandShake", "Got a new shared secret.");
        bool changed = false;
        // Without a manager there is nowhere to store a new secret, so the connection is given up.
        if (!m_pHostFileManager ||
            !m_pHostFileManager->UpdateSharedSecret(newSecret.get(), newTime, changed)) {
            VqLogMessage("VqClient", __LINE__, kPrologSecretNotStored, kMsgSecretNotStored);
            VQ_SERVER_TRACE("DoHandShake", "Unable to update shared secret.");
            ReleaseConnection(slot, false);
            return VQ_SERVER_SECRET_FAILED;
        }
        newSecret.clear();
    }

    CVqAgentTliPacket packet(VQ_PACKET_VERSION);
    if (packet.IsValid() && packet.SetHdr(VQ_SIZE_QUERY_HEADER_VERSION, VQ_REQ_MAX_MESSAGE_SIZE) &&
        packet.IsValid()) {
        if (ProcessRequest(packet, slot) == VQ_SERVER_OK) {
            RecordSizeQueryReply(packet);
            if (answered)
                *answered = true;
        }
        // Also lifts a smaller value that the reply may have brought.
        KivAutoLock hold(m_Lock);
        if (m_MaxBufferSize < kMinMaxBufferSize)
            m_MaxBufferSize = kMinMaxBufferSize;
    } else {
        {
            KivAutoLock hold(m_Lock);
            if (m_MaxBufferSize < kMinMaxBufferSize)
                m_MaxBufferSize = kMinMaxBufferSize;
        }
        VQ_SERVER_TRACE("DoHandShake", "Packet not valid, free connection.");
        FreeConnection(slot);
    }
    return VQ_SERVER_OK;
}

/* The server's maximum message size: the first reply attribute's bytes as
   they stand, over the leading bytes of the 64-bit field. */
void CVqServerHandle::RecordSizeQueryReply(CVqTliBuffer& buffer)
{
    // The cast holds only for a CVqAgentTliPacket, which is what DoHandShake() passes.
    CVqAgentTliPacket& packet = static_cast<CVqAgentTliPacket&>(buffer);
    packet.SetDirection(CVqSerializable::DIR_READ);
    VqAgentTli_Hdr_s header;
    VqAgentTli_RespAttr_s attribute;
    if (!packet.GetHdr(header, true) || header.code != VQ_REPLY_ACCEPT ||
        !packet.GetRespAttr(attribute))
        return;
    // A negative length becomes 0 and changes nothing. Where long has 8 bytes, 12 is cut to 8,
    // while 4 replaces the first four bytes and leaves the other four as they were.
    size_t length = attribute.valueLength > 0 ? static_cast<size_t>(attribute.valueLength) : 0;
    if (length > sizeof(long))
        length = sizeof(long);
    KivAutoLock hold(m_Lock);
    if (length > 0 && attribute.value)
        memcpy(&m_MaxBufferSize, attribute.value, length);
}
