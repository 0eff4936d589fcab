/*
 * Keeps the settable answers for agent reports, tunnel requests and transact bodies, and remembers
 * what each reporting instance sent. Tests store answers through the setters; the Answer methods
 * read them while building replies, and AnswerReport also fills the instance map that FindInstance
 * and Guids read. One mutex guards this state, except that Configured reads its two atomic flags
 * without it. Clear returns the answers to their defaults and forgets the instances.
 */
#include "VqTestAgentServices.h"

#include "VqBigEndian.h"
#include "VqProtocol.h"
#include "VqTestModelHandlers.h"
#include "VqTestPolicyModel.h"

namespace {

/* The attributes an instance report carries. */
const int kInstanceTexts[] = {VQ_ATTR_AGENT_GUID,      VQ_ATTR_PRODUCT_TYPE, VQ_ATTR_PRODUCT_VERSION,
                              VQ_ATTR_PRODUCT_SUBTYPE, VQ_ATTR_AGENT_ID_FILE, VQ_ATTR_ACO_NAME,
                              VQ_ATTR_HCO_NAME,        VQ_ATTR_NODE_NAME,    VQ_ATTR_ADDRESS_LIST,
                              VQ_ATTR_OS_TEXT,         VQ_ATTR_FIPS_MODE};

/* The attributes a tunnel reply echoes. */
const int kTunnelEchoed[] = {VQ_ATTR_CLIENT_ADDRESS, VQ_ATTR_EXTRA_TEXT,    VQ_ATTR_TUNNEL_TEXT_A,
                             VQ_ATTR_TUNNEL_TEXT_B, VQ_ATTR_TUNNEL_TEXT_C, VQ_ATTR_TUNNEL_PAYLOAD};

} // namespace

void CVqTestAgentServices::SetHeartbeatHours(const std::string& text)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // The flag turns true before the text is stored, so Configured may see it early; AnswerReport
    // takes the lock and therefore sees both or neither.
    m_hasHours = true;
    m_hours = text;
}

void CVqTestAgentServices::SetTunnelReplyCode(int code)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_tunnelSet = true;
    m_tunnelCode = code;
}

void CVqTestAgentServices::SetTransactReplyCode(int code)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_transactCode = code;
}

void CVqTestAgentServices::SetTransactReplyBytes(const std::string& bytes)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_transactBytesSet = true;
    m_transactBytes = bytes;
}

bool CVqTestAgentServices::FindInstance(const std::string& guid, VqTestAgentInstance& found) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_instances.find(guid);
    if (it == m_instances.end())
        return false;
    found = it->second;
    return true;
}

std::vector<std::string> CVqTestAgentServices::Guids() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<std::string> guids;
    // The map is ordered by key, so the guids come out in ascending order.
    for (const auto& entry : m_instances)
        guids.push_back(entry.first);
    return guids;
}

bool CVqTestAgentServices::Configured() const
{
    // Transact settings do not count here: setting only those leaves this false.
    return m_hasHours.load() || m_tunnelSet.load();
}

void CVqTestAgentServices::Clear()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_hasHours = false;
    m_hours.clear();
    m_tunnelSet = false;
    m_tunnelCode = VQ_REPLY_ACCEPT;
    m_transactCode = VQ_REPLY_ACCEPT;
    m_transactBytesSet = false;
    m_transactBytes.clear();
    m_instances.clear();
}

VqTestReply CVqTestAgentServices::AnswerReport(const VqTestRequest& request)
{
    VqTestReply reply;
    const std::string guid = VqTestRequestText(request, VQ_ATTR_AGENT_GUID);
    std::lock_guard<std::mutex> hold(m_lock);
    // The first report of a guid creates its entry with reports at 0, which becomes 1 below; later
    // reports overwrite the texts and raise the count.
    VqTestAgentInstance& instance = m_instances[guid];
    for (int id : kInstanceTexts)
        instance.texts[id] = VqTestRequestText(request, id);
    ++instance.reports;
    if (m_hasHours)
        reply.attrs.push_back(VqTestTextAttr(VQ_ATTR_HEARTBEAT_HOURS, m_hours));
    return reply;
}

VqTestReply CVqTestAgentServices::AnswerTunnel(const VqTestRequest& request) const
{
    VqTestReply reply;
    {
        // The lock covers only the code; the echoed values come from the caller's request.
        std::lock_guard<std::mutex> hold(m_lock);
        reply.code = m_tunnelCode;
    }
    // Attributes the request lacks are left out rather than echoed empty, and the rest follow the
    // table's order, not the request's.
    for (int id : kTunnelEchoed)
        if (const std::string* value = request.Find(id))
            reply.attrs.push_back(VqTestTextAttr(id, *value));
    return reply;
}

std::string CVqTestAgentServices::AnswerTransact(const unsigned char* body, long length) const
{
    std::string bytes;
    // The body is a code byte, a four-byte big-endian size and the data. The smaller of the
    // declared and the available size is copied: with length 12, 7 bytes are available, so a
    // declared 20 copies 7 and a declared 3 copies 3. A body shorter than 5 bytes echoes nothing.
    if (length >= 5) {
        const long declared = static_cast<long>(VqGetBigEndian(body + 1, 4));
        const long available = length - 5;
        bytes.assign(reinterpret_cast<const char*>(body + 5),
                     static_cast<std::size_t>(declared < available ? declared : available));
    }
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_transactBytesSet)
        bytes = m_transactBytes;
    // The reply has the same layout as the request: 7 data bytes give a 12-byte reply whose size
    // field says 7. The size is taken after any replacement by m_transactBytes, so it matches what
    // is sent.
    std::string reply(5, '\0');
    reply[0] = static_cast<char>(m_transactCode);
    unsigned char size[4];
    VqPutBigEndian(size, static_cast<uint32_t>(bytes.size()), 4);
    reply.replace(1, 4, reinterpret_cast<const char*>(size), 4);
    return reply + bytes;
}

VqTestReply VqTestAnswerTunnel(CVqTestPolicyModel& model, const VqTestRequest& request)
{
    return model.Services().AnswerTunnel(request);
}
