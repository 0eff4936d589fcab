/*
 * Builds a request packet, sends it to the servers and reads the reply from the same packet. An
 * operation adds its attributes and the header, then calls Exchange, or calls Send and
 * ReadReplyHeader itself when it needs to act between the steps. Sending goes through a size check
 * against the active clusters first. Exchange maps the reply code to a result and passes the
 * attributes on to VqReadReplyAttributes. Methods that use the handle's data follow the pointer
 * directly, so operations test the handle first.
 */
#include "VqRequest.h"

#include <cstring>

#include "AesCryptoProviderTLI.h"
#include "VqBigEndian.h"
#include "VqCluster.h"

namespace {

const char kTrue[] = "TRUE";
const char kFalse[] = "FALSE";

} // namespace

CVqRequest::CVqRequest(Vq_AgentApi_Handle_s* handle)
    : m_pin(handle), m_handle(handle), m_packet(VQ_PACKET_VERSION)
{
    std::memset(&m_reply, 0, sizeof m_reply);
    m_packet.SetDirection(CVqSerializable::DIR_WRITE);
}

// A null text adds no attribute, while an empty one adds an attribute of length 0. The limit keeps
// the length within an int.
void CVqRequest::Text(int id, const char* text)
{
    if (text)
        m_packet.SetReqAttr(id, text, static_cast<int>(strnlen(text, 0x7fffffff)));
}

void CVqRequest::TextIfNotEmpty(int id, const char* text)
{
    if (text && *text)
        Text(id, text);
}

// For fixed-size record fields: reading stops at the NUL or at size, so a field filled to its last
// byte needs no NUL.
void CVqRequest::Field(int id, const char* field, std::size_t size)
{
    m_packet.SetReqAttr(id, field, static_cast<int>(strnlen(field, size)));
}

// Sends four bytes, high byte first: 258 goes out as 0, 0, 1, 2.
void CVqRequest::Number(int id, int32_t value)
{
    unsigned char bytes[4];
    VqPutBigEndian(bytes, static_cast<uint32_t>(value), 4);
    m_packet.SetReqAttr(id, bytes, 4);
}

void CVqRequest::Bytes(int id, const void* bytes, int length)
{
    m_packet.SetReqAttr(id, bytes, length);
}

// Without a context, or with an empty name in it, the handle's default agent name is sent.
void CVqRequest::AgentName(const Vq_AgentApi_ResourceContext_s* context)
{
    if (context && context->agentName[0] != '\0')
        Field(VQ_ATTR_AGENT_NAME, context->agentName, sizeof context->agentName);
    else
        Field(VQ_ATTR_AGENT_NAME, m_handle->defaultAgentName, sizeof m_handle->defaultAgentName);
}

void CVqRequest::Resource(const Vq_AgentApi_ResourceContext_s& context)
{
    Field(VQ_ATTR_SERVER, context.server, sizeof context.server);
    Field(VQ_ATTR_RESOURCE, context.resource, sizeof context.resource);
    Field(VQ_ATTR_ACTION, context.action, sizeof context.action);
}

void CVqRequest::RealmId(const Vq_AgentApi_Realm_s& realm)
{
    Field(VQ_ATTR_REALM_ID, realm.realmId, sizeof realm.realmId);
}

void CVqRequest::AskedAbout(const Vq_AgentApi_ResourceContext_s* context,
                            const Vq_AgentApi_Realm_s* realm)
{
    AgentName(context);
    if (context)
        Resource(*context);
    if (realm)
        RealmId(*realm);
}

void CVqRequest::Session(const Vq_AgentApi_Session_s& session)
{
    Field(VQ_ATTR_SESSION_ID, session.sessionId, sizeof session.sessionId);
    Field(VQ_ATTR_SESSION_SPEC, session.sessionSpec, sizeof session.sessionSpec);
}

// The code is sent in any case, even when 0; empty texts are left out.
void CVqRequest::Credentials(const Vq_AgentApi_UserCredentials_s& c)
{
    Number(VQ_ATTR_CODE, c.credentialCode);
    if (c.userName[0] != '\0')
        Field(VQ_ATTR_USER_NAME, c.userName, sizeof c.userName);
    if (c.password[0] != '\0')
        Field(VQ_ATTR_PASSWORD, c.password, sizeof c.password);
    if (c.credentialText1[0] != '\0')
        Field(VQ_ATTR_CREDENTIAL_TEXT1, c.credentialText1, sizeof c.credentialText1);
    if (c.credentialText2[0] != '\0')
        Field(VQ_ATTR_CREDENTIAL_TEXT2, c.credentialText2, sizeof c.credentialText2);
    // Sent by its stated length and not as text, so zero bytes inside the blob are kept.
    if (c.blobLength > 0 && c.blob)
        Bytes(VQ_ATTR_BLOB, c.blob, c.blobLength);
}

// Sends the values of the entries with the given id, in list order and repeated ids included. A
// null value goes out as an empty text, which keeps the entry present in the request.
void CVqRequest::CallerAttributes(int id, long count, const Vq_AgentApi_Attribute_s* attributes)
{
    if (!attributes)
        return;
    for (long i = 0; i < count; ++i)
        if (attributes[i].id == id)
            Text(id, attributes[i].value ? attributes[i].value : "");
}

void CVqRequest::Profiling()
{
    const char* flag = m_handle->profiling ? kTrue : kFalse;
    Text(VQ_ATTR_PROFILING, flag);
}

void CVqRequest::Header(int code)
{
    m_packet.SetHdr(static_cast<long>(m_handle->headerVersion), code);
}

// Tells whether the request, once encrypted, fits the buffers of all active clusters. One that is
// too small is enough for false; with no active cluster the answer is true. For a MAC of 20 and a
// block of 16, a length of 1,000 would need 1,036 bytes.
bool VqRequestFitsServers(Vq_AgentApi_Handle_s& handle, long length)
{
    /* The largest record overhead of the session ciphers (the AES one). */
    const long record =
        length + CAesCryptoProviderTLI::MacSize + CAesCryptoProviderTLI::BlockSize;
    ConnectionMgr& manager = *handle.manager;
    // Held until the return, so the cluster table is walked under the manager's mutex.
    KivAutoLock hold(manager.mutex);
    for (int i = 0; i < manager.clusterCount; ++i) {
        CVqCluster& cluster = manager.clusters[i];
        if (cluster.GetState() == CVqCluster::ACTIVE && record > cluster.GetMaxBufferSize())
            return false;
    }
    return true;
}

int VqSendToServers(Vq_AgentApi_Handle_s& handle, CVqTliBuffer& buffer)
{
    /* Too large for a server, it would fail there and take the server out
       of rotation: refused here, and no server counts it. */
    if (!VqRequestFitsServers(handle, buffer.GetDataLength()))
        return VQ_RESULT_FAILURE;
    // Of ProcessRequest's results, 0 means success and 2 a timeout; the others become a plain
    // failure.
    const int sent = ProcessRequest(&handle, buffer);
    if (sent == 2)
        return VQ_RESULT_TIMEOUT;
    return sent == 0 ? 0 : VQ_RESULT_FAILURE;
}

// Returns a failed send's result as it is, so a timeout stays distinct. The outputs are set only
// once attributes are read; a caller passing them clears them beforehand, as
// Vq_AgentApi_DoManagement does.
int CVqRequest::Exchange(VqResultMap results, const VqReplyMap& fields, long* outCount,
                         Vq_AgentApi_Attribute_s** outList)
{
    const int sent = Send();
    if (sent != 0)
        return sent;
    if (!ReadReplyHeader())
        return VQ_RESULT_FAILURE;
    const VqAgentTli_Hdr_s& header = m_reply;
    /* A code may be accepted and still give -1: its attributes are read. */
    bool accepted = false;
    int result = VQ_RESULT_FAILURE;
    // The loop runs to the end, so the last mapping wins if a reply code is given twice.
    for (const VqResultMapping& mapping : results) {
        if (mapping.replyCode == header.code) {
            accepted = true;
            result = mapping.result;
        }
    }
    if (!accepted || fields.SkipsAttributes())
        return result;
    // Attributes that cannot be read turn even an accepted reply into a failure.
    if (VqReadReplyAttributes(m_packet, static_cast<long>(header.attributeCount), fields, outCount,
                              outList) != 0)
        return VQ_RESULT_FAILURE;
    return result;
}

int CVqRequest::Send()
{
    return VqSendToServers(*m_handle, m_packet);
}

bool CVqRequest::ReadReplyHeader()
{
    // The packet was set to write by the constructor and must be turned before the header is read.
    // The attributes are read from it afterwards, so this call comes before VqReadReplyAttributes.
    m_packet.SetDirection(CVqSerializable::DIR_READ);
    return m_packet.GetHdr(m_reply, true);
}
