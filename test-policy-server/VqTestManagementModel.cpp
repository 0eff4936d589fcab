/*
 * Keeps the settings for management replies, the set of agent keys and a record of the management
 * calls received. Setters change the settings, and Answer records a request and then builds its
 * reply from whatever is set at that moment. One mutex guards this state, so a reply never mixes
 * settings from before and after a change. Keys are made on first need unless SetKeys supplied
 * them.
 */
#include "VqTestManagementModel.h"

#include <random>

#include "VqTestKeyValueFile.h"
#include "VqTestModelHandlers.h"

namespace {

constexpr std::size_t kAgentKeySize = 24;
constexpr const char* kRefreshKeysCommand = "1";

// The bytes are random over the full range and may include zeros, so a key's length must come from
// the string's size and not from a terminator.
std::string NewAgentKey()
{
    std::random_device random;
    std::string key(kAgentKeySize, '\0');
    for (char& c : key)
        c = static_cast<char>(random() & 0xff);
    return key;
}

} // namespace

// Each copy of the key set wipes itself, including the one Keys() returns to its caller.
VqTestAgentKeys::~VqTestAgentKeys()
{
    VqTestWipe(next);
    VqTestWipe(current);
    VqTestWipe(last);
    VqTestWipe(staticKey);
}

void CVqTestManagementModel::Enable()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_enabled = true;
}

bool CVqTestManagementModel::Enabled() const
{
    return m_enabled.load();
}

// The caller must hold m_lock. Existing keys are left alone, so repeated requests get the same set
// until Rotate, SetKeys or Clear changes it.
void CVqTestManagementModel::MakeKeysLocked()
{
    if (m_haveKeys)
        return;
    m_keys.next = NewAgentKey();
    m_keys.current = NewAgentKey();
    m_keys.last = NewAgentKey();
    m_keys.staticKey = NewAgentKey();
    m_haveKeys = true;
}

void CVqTestManagementModel::SetKeys(const VqTestAgentKeys& keys)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_keys = keys;
    m_haveKeys = true;
    m_enabled = true;
}

VqTestAgentKeys CVqTestManagementModel::Keys()
{
    std::lock_guard<std::mutex> guard(m_lock);
    MakeKeysLocked();
    return m_keys;
}

// Moves each key one place on: next N, current C, last L become last C, current N and a fresh
// next. Last must be assigned before current, or C would be lost. The static key stays as it is.
void CVqTestManagementModel::Rotate()
{
    std::lock_guard<std::mutex> guard(m_lock);
    MakeKeysLocked();
    VqTestWipe(m_keys.last);
    m_keys.last = m_keys.current;
    m_keys.current = m_keys.next;
    m_keys.next = NewAgentKey();
}

void CVqTestManagementModel::WithholdKeys(bool withhold)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_withhold = withhold;
    m_enabled = true;
}

void CVqTestManagementModel::SetReplyCode(int code)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_replyCode = code;
    m_enabled = true;
}

void CVqTestManagementModel::SetReplyData(const std::string& data)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A separate flag lets empty data be sent as an attribute, distinct from sending none.
    m_hasReplyData = true;
    m_replyData = data;
    m_enabled = true;
}

void CVqTestManagementModel::ClearReplyData()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_hasReplyData = false;
    m_replyData.clear();
}

void CVqTestManagementModel::SetManagementValue(long value)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_hasManagementValue = true;
    m_managementValue = value;
    m_enabled = true;
}

std::vector<VqTestManagementCall> CVqTestManagementModel::Calls() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}

void CVqTestManagementModel::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_enabled = false;
    m_keys = VqTestAgentKeys();
    m_haveKeys = false;
    m_withhold = false;
    m_replyCode = VQ_REPLY_ACCEPT;
    m_hasReplyData = false;
    m_replyData.clear();
    // The number itself can keep its old value, since Answer reads it only while this flag is set.
    m_hasManagementValue = false;
    m_calls.clear();
}

VqTestReply CVqTestManagementModel::Answer(const VqTestRequest& request)
{
    VqTestManagementCall call;
    call.command = VqTestRequestText(request, VQ_ATTR_MANAGEMENT_COMMAND);
    call.data = VqTestRequestText(request, VQ_ATTR_MANAGEMENT_DATA);
    call.managementValue = VqTestRequestText(request, VQ_ATTR_MANAGEMENT_VALUE);
    // Find tells a missing monitoring text from an empty one, which the plain text look-up would
    // not show in the record.
    const std::string* monitoring = request.Find(VQ_ATTR_MONITORING_TEXT);
    call.hasMonitoring = monitoring != nullptr;
    if (monitoring)
        call.monitoring = *monitoring;

    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back(call);
    VqTestReply reply;
    reply.code = m_replyCode;
    if (m_hasReplyData)
        reply.attrs.push_back(VqTestTextAttr(VQ_ATTR_MANAGEMENT_DATA, m_replyData));
    if (m_hasManagementValue)
        reply.attrs.push_back(
            VqTestTextAttr(VQ_ATTR_MANAGEMENT_VALUE, std::to_string(m_managementValue)));
    // Keys depend only on the command and the withhold setting, not on the reply code, so a reply
    // set to reject still carries them.
    const bool sendKeys = call.command == kRefreshKeysCommand && !m_withhold;
    if (sendKeys) {
        MakeKeysLocked();
        reply.attrs.push_back(VqTestTextAttr(VQ_ATTR_NEXT_AGENT_KEY, m_keys.next));
        reply.attrs.push_back(VqTestTextAttr(VQ_ATTR_LAST_AGENT_KEY, m_keys.last));
        reply.attrs.push_back(VqTestTextAttr(VQ_ATTR_CURRENT_AGENT_KEY, m_keys.current));
        reply.attrs.push_back(VqTestTextAttr(VQ_ATTR_STATIC_AGENT_KEY, m_keys.staticKey));
    }
    // The note says that keys were sent but never shows them.
    reply.note = "management command " + call.command + (sendKeys ? ", agent keys sent" : "") +
                 (call.hasMonitoring ? ", monitoring: " + call.monitoring : "");
    return reply;
}
