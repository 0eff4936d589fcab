// The policy model's sessions after login, its authorization rules and its
// audit records.

#include "VqTestSessionModel.h"

#include <ctime>

#include "VqTestServerLog.h"

namespace {

// Always returns false, so a caller can report and fail in one statement. where and why are joined
// without a separator.
bool Fail(const VqTestKeyValueLine& line, const std::string& why, std::string& error)
{
    error = line.where + why;
    return false;
}

int Now()
{
    return static_cast<int>(std::time(nullptr));
}

} // namespace

// Sets one field per call, so a block is built up by passing the same rule for each of its lines;
// a key given twice keeps the last value. Values are checked before they are stored, so a false
// leaves rule unchanged.
bool VqTestTakeAuthorizationLine(const VqTestKeyValueLine& line, VqTestAuthorizationRule& rule,
                                 std::string& error)
{
    const std::string& key = line.key;
    const std::string& value = line.value;
    if (key == "authorize") {
        if (value == "allow")
            rule.decision = VqTestDecision::Allow;
        else if (value == "deny")
            rule.decision = VqTestDecision::Deny;
        else if (value == "answer")
            rule.decision = VqTestDecision::Answer;
        else
            return Fail(line, "authorize must be allow, deny or answer", error);
    } else if (key == "for-user") {
        rule.user = value;
    } else if (key == "for-realm") {
        rule.realmId = value;
    } else if (key == "on-resource") {
        rule.resource = value;
    } else if (key == "on-action") {
        rule.action = value;
    } else if (key == "text1") {
        rule.text1 = value;
    } else if (key == "text2") {
        rule.text2 = value;
    } else if (key == "status") {
        if (value != "yes" && value != "no")
            return Fail(line, "status must be yes or no", error);
        rule.clearStatus = value == "yes";
    } else {
        return Fail(line, "unknown authorize key \"" + key + "\"", error);
    }
    return true;
}

// Hands out a copy made under the lock, so the caller can go on using it while other threads
// change the model.
bool CVqTestPolicyModel::FindUser(const std::string& name, VqTestUser& user) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_users.find(name);
    if (found == m_users.end())
        return false;
    user = found->second;
    return true;
}

// Does not test for expiry. id may refer to the id inside touched, as it does in the validate and
// update handlers: it is not read again after the lookup, so the copy at the end may overwrite it.
// A null spec keeps the old one.
bool CVqTestPolicyModel::TouchSession(const std::string& id, const std::string* spec,
                                      VqTestSession& touched)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return false;
    if (spec)
        it->second.spec = *spec;
    it->second.lastAccessTime = Now();
    touched = it->second;
    return true;
}

bool CVqTestPolicyModel::Expired(const VqTestSession& session)
{
    const int now = Now();
    // Either limit ends the session, and the exact second still counts as live: with an
    // idleTimeout of 600 and a last access at 1000, it is live at 1600 and expired at 1601.
    // Touching a session moves only the idle limit, not the one counted from authTime.
    return now - session.lastAccessTime > session.idleTimeout ||
           now - session.authTime > session.maxTimeout;
}

void CVqTestPolicyModel::AddAuthorizationRule(const VqTestAuthorizationRule& rule)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_authorization.push_back(rule);
    m_hasEntries = true;
}

bool CVqTestPolicyModel::Authorize(const std::string& user, const std::string& realmId,
                                   const std::string& resource, const std::string& action,
                                   VqTestAuthorizationRule& rule) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The first rule that fits decides, in the order they were added, so a narrow rule has to come
    // before a broad one. An empty user or realm in a rule fits any. When none fits, rule is left
    // alone and the caller has to choose the outcome.
    for (const VqTestAuthorizationRule& r : m_authorization) {
        if ((r.user.empty() || r.user == user) && (r.realmId.empty() || r.realmId == realmId) &&
            VqTestPatternMatches(r.resource, resource, false) &&
            VqTestPatternMatches(r.action, action, true)) {
            rule = r;
            return true;
        }
    }
    return false;
}

void CVqTestPolicyModel::Audit(const VqTestAuditRecord& record)
{
    CVqTestServerLog* log = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_audit.push_back(record);
        // The pointer is copied so that the line can be written after m_lock is released; slow log
        // output then does not hold up other users of the model.
        log = m_log;
    }
    /* The session id is a bearer secret: the user stands for it. */
    if (log)
        log->Line("audit: user \"%s\" agent \"%s\" server \"%s\" resource \"%s\" action \"%s\" "
                  "realm \"%s\"",
                  record.user.c_str(), record.agent.c_str(), record.server.c_str(),
                  record.resource.c_str(), record.action.c_str(), record.realmId.c_str());
}

std::vector<VqTestAuditRecord> CVqTestPolicyModel::AuditRecords() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_audit;
}

// The pointer is only stored, so the log has to outlive its use by Audit. With null, records are
// still kept but no line is written.
void CVqTestPolicyModel::SetLog(CVqTestServerLog* log)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_log = log;
}
