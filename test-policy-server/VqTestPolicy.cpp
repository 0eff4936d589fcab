#include "VqTestPolicy.h"

void CVqTestPolicy::SetDefaultAction(VqTestAction action)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_default = action;
}

void CVqTestPolicy::SetAction(int code, VqTestAction action)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Rule& rule = m_rules[code];
    rule.action = action;
    rule.hasAction = true;
}

void CVqTestPolicy::SetReplyAttributes(int code, const std::vector<VqTestReplyAttr>& attrs)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_rules[code].attrs = attrs;
}

void CVqTestPolicy::SetHandler(int code, VqTestHandler handler)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_rules[code].handler = std::move(handler);
}

void CVqTestPolicy::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_rules.clear();
    m_default = VqTestAction::Accept;
}

void CVqTestPolicy::SetMaxMessageSize(long size)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_maxMessageSize = size;
}

long CVqTestPolicy::GetMaxMessageSize() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_maxMessageSize;
}

VqTestReply CVqTestPolicy::Answer(const VqTestRequest& request) const
{
    VqTestReply reply;
    reply.headerVersion = request.headerVersion;
    if (request.code == VQ_TEST_SIZE_QUERY_CODE) {
        VqTestReplyAttr size;
        size.value = VqTestSizeQueryValue(GetMaxMessageSize());
        reply.attrs.push_back(size);
        return reply;
    }

    Rule rule;
    VqTestAction action;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_rules.find(request.code);
        if (found != m_rules.end())
            rule = found->second;
        action = rule.hasAction ? rule.action : m_default;
    }
    /* The handler runs unlocked: it may take its time or change the policy. */
    if (rule.handler) {
        reply = rule.handler(request);
        reply.headerVersion = request.headerVersion;
        return reply;
    }
    switch (action) {
    case VqTestAction::Echo:
        for (const VqTestRequestAttr& attr : request.attrs) {
            VqTestReplyAttr echoed;
            echoed.id = attr.id;
            echoed.value = attr.value;
            reply.attrs.push_back(echoed);
        }
        return reply;
    case VqTestAction::Reject:
        reply.code = VQ_TEST_REPLY_REJECT;
        break;
    case VqTestAction::Accept:
        break;
    }
    reply.attrs = rule.attrs;
    return reply;
}
