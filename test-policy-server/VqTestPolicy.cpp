/*
 * Picks the reply to each request from per-code rules, the policy model and a default action.
 * Setters change the rules under the lock and then recompute an atomic flag telling whether there
 * is anything to look up; requests read that flag first and take the lock only if there is. Answer
 * keeps the request and finds the code's fault, Decide chooses the reply, and Answer then stamps
 * the header version and the fault on it.
 */
#include "VqTestPolicy.h"

#include "VqTestModelHandlers.h"

void CVqTestPolicy::SetDefaultAction(VqTestAction action)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_default = action;
    NotePlainLocked();
}

void CVqTestPolicy::SetAction(int code, VqTestAction action)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Rule& rule = m_rules[code];
    rule.action = action;
    // Tells an Accept set on purpose from a rule that exists only for its attributes or handler,
    // whose action is Accept as well.
    rule.hasAction = true;
    NotePlainLocked();
}

void CVqTestPolicy::SetReplyAttributes(int code, const std::vector<VqTestReplyAttr>& attrs)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_rules[code].attrs = attrs;
    NotePlainLocked();
}

void CVqTestPolicy::SetHandler(int code, VqTestHandler handler)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_rules[code].handler = std::move(handler);
    NotePlainLocked();
}

void CVqTestPolicy::SetReplyFault(int code, VqTestReplyFault fault)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Erasing instead of storing None lets the map become empty again, which NotePlainLocked needs
    // to restore the lock-free path.
    if (fault == VqTestReplyFault::None)
        m_faults.erase(code);
    else
        m_faults[code] = fault;
    NotePlainLocked();
}

void CVqTestPolicy::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Request keeping, the kept requests and the maximum message size survive, as the model does.
    m_rules.clear();
    m_faults.clear();
    m_default = VqTestAction::Accept;
    NotePlainLocked();
}

void CVqTestPolicy::KeepRequests(bool keep)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_keepRequests = keep;
    if (!keep)
        m_kept.clear();
    NotePlainLocked();
}

std::vector<VqTestRequest> CVqTestPolicy::KeptRequests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_kept;
}

void CVqTestPolicy::SetMaxMessageSize(long size)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // No NotePlainLocked here: the size is an atomic of its own that Decide reads whether or not
    // the policy is plain.
    m_maxMessageSize = size;
}

long CVqTestPolicy::GetMaxMessageSize() const
{
    return m_maxMessageSize.load();
}

void CVqTestPolicy::NotePlainLocked()
{
    // Must run after the change and before the lock is released. A setter that skipped it could
    // leave the flag true, and requests would pass over the new rule.
    m_plain = m_rules.empty() && m_faults.empty() && !m_keepRequests &&
              m_default == VqTestAction::Accept;
}

VqTestReply CVqTestPolicy::Answer(const VqTestRequest& request)
{
    VqTestReplyFault fault = VqTestReplyFault::None;
    if (!m_plain.load()) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_keepRequests)
            m_kept.push_back(request);
        // Looked up before Decide runs, so a handler that changes the fault of its own code
        // affects later replies, not this one.
        auto found = m_faults.find(request.code);
        if (found != m_faults.end())
            fault = found->second;
    }
    VqTestReply reply = Decide(request);
    reply.headerVersion = request.headerVersion;
    // A fault set for the code replaces the handler's; without one, a fault the handler put in its
    // reply stands.
    if (fault != VqTestReplyFault::None)
        reply.fault = fault;
    return reply;
}

VqTestReply CVqTestPolicy::Decide(const VqTestRequest& request)
{
    VqTestReply reply;
    reply.headerVersion = request.headerVersion;
    // Comes before the rules, so no handler or action can replace the size answer.
    if (request.code == VQ_REQ_MAX_MESSAGE_SIZE) {
        VqTestReplyAttr size;
        size.value = VqTestSizeQueryValue(GetMaxMessageSize());
        reply.attrs.push_back(size);
        return reply;
    }

    Rule rule;
    VqTestAction action = VqTestAction::Accept;
    if (!m_plain.load()) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_rules.find(request.code);
        // Copied so that the handler and attributes can be used after the lock is released, even
        // if another thread clears the rules meanwhile.
        if (found != m_rules.end())
            rule = found->second;
        action = rule.hasAction ? rule.action : m_default;
    }
    /* Handlers run unlocked: they may take their time or change the policy. */
    if (rule.handler)
        return rule.handler(request);
    const VqTestModelHandler modelHandler = VqTestModelHandlerFor(request.code);
    // An explicit action or extra attributes take the code away from the model, but a default
    // action does not: with a user loaded and the default set to Reject, a login still goes to the
    // model.
    if (!rule.hasAction && rule.attrs.empty() && modelHandler &&
        (!m_model.Empty() || VqTestModelAlwaysAnswers(request.code)))
        return modelHandler(m_model, request);
    switch (action) {
    case VqTestAction::Echo:
        // Returns before the rule's extra attributes are added, so an echo carries the request's
        // attributes alone.
        for (const VqTestRequestAttr& attr : request.attrs) {
            VqTestReplyAttr echoed;
            echoed.id = attr.id;
            echoed.value = attr.value;
            reply.attrs.push_back(echoed);
        }
        return reply;
    case VqTestAction::Reject:
        reply.code = VQ_REPLY_REJECT;
        break;
    case VqTestAction::Accept:
        break;
    }
    reply.attrs = rule.attrs;
    return reply;
}
