/*
 * Holds the resources, users and sessions that handlers answer from, and fills them from a policy
 * file. A file is first parsed into a separate reader, where a line such as "user" opens an entry
 * and the lines after it describe that entry; the entries move into the model only when the whole
 * file was read without error. Lookups copy what they find out to the caller, so no reference into
 * the containers outlives the lock.
 */
#include "VqTestPolicyModel.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

#include "VqTestKeyValueFile.h"
#include "VqTestSessionModel.h"

namespace {


// The words are matched exactly, so "Yes" is refused, and value is left as it was on failure.
bool ParseYesNo(const std::string& text, bool& value)
{
    if (text == "yes" || text == "true" || text == "1")
        value = true;
    else if (text == "no" || text == "false" || text == "0")
        value = false;
    else
        return false;
    return true;
}

bool ParseLong(const std::string& text, long& value)
{
    char* end = nullptr;
    // strtol reports overflow through errno but does not reset it on success, so an old error
    // would spoil a good number. The end check refuses trailing text: "12x" stops at the x.
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && errno == 0 && *end == '\0';
}

/* An unguessable session id: 32 hex digits. */
std::string NewSessionId(unsigned long serial)
{
    std::random_device random;
    char text[48];
    // Three random words make 24 digits and the low 32 bits of the serial the last 8, so serial 1
    // ends in 00000001. The serial keeps ids apart even if the random part repeats, until it
    // wraps. The 32 digits and the terminator fit the 48 bytes.
    std::snprintf(text, sizeof text, "%08x%08x%08x%08lx", random(), random(), random(),
                  serial & 0xffffffffUL);
    return text;
}

/* A policy file's entries while it is read. */
struct PolicyFileReader {
    std::vector<VqTestProtectedResource> resources;
    std::vector<VqTestUser> users;
    std::vector<VqTestAuthorizationRule> rules;
    CVqTestStoreFileReader store;
    // The kind of entry that the next lines describe. It leaves kNone only together with a first
    // entry of that kind, which is what makes the back() calls in Take valid.
    enum { kNone, kResource, kUser, kRule, kStore } current = kNone;

    // Opening keys are tested first, so they start a new entry whatever came before; other keys go
    // to the entry open at that moment. After "resource" and "server", a "user" line closes the
    // resource, and a further "server" line would be refused as an unknown user key.
    bool Take(const VqTestKeyValueLine& line, std::string& error)
    {
        const std::string& key = line.key;
        const std::string& value = line.value;
        if (key == "resource") {
            resources.emplace_back();
            resources.back().resource = value;
            current = kResource;
            return true;
        }
        if (key == "user") {
            if (value.empty())
                return Fail(line, "a user needs a name", error);
            users.emplace_back();
            users.back().name = value;
            current = kUser;
            return true;
        }
        if (key == "authorize") {
            // The opening line carries part of the rule itself, so it goes through the same parser
            // as the lines after it.
            rules.emplace_back();
            current = kRule;
            return VqTestTakeAuthorizationLine(line, rules.back(), error);
        }
        if (CVqTestStoreFileReader::Starts(key)) {
            current = kStore;
            return store.Take(line, error);
        }
        if (current == kRule)
            return VqTestTakeAuthorizationLine(line, rules.back(), error);
        if (current == kStore)
            return store.Take(line, error);
        if (current == kResource)
            return TakeResource(line, resources.back(), error);
        if (current == kUser)
            return TakeUser(line, users.back(), error);
        return Fail(line, "\"" + key + "\" before any \"resource\" or \"user\" line", error);
    }

    // Its constant false lets callers return it directly or place it after ||, where it runs and
    // sets the error only when the parse before it failed.
    static bool Fail(const VqTestKeyValueLine& line, const std::string& why, std::string& error)
    {
        error = line.where + why;
        return false;
    }

    static bool TakeResource(const VqTestKeyValueLine& line, VqTestProtectedResource& r,
                             std::string& error)
    {
        const std::string& key = line.key;
        // A key repeated within one resource overwrites the earlier value.
        if (key == "server")
            r.server = line.value;
        else if (key == "action")
            r.action = line.value;
        else if (key == "realm-id")
            r.realmId = line.value;
        else if (key == "realm-name")
            r.realmName = line.value;
        else if (key == "domain-id")
            r.domainId = line.value;
        else if (key == "realm-text")
            r.realmText = line.value;
        else if (key == "realm-flags")
            return ParseLong(line.value, r.realmFlags) ||
                   Fail(line, "realm-flags must be a decimal number", error);
        else if (key == "dlp")
            return ParseYesNo(line.value, r.dlp) || Fail(line, "dlp must be yes or no", error);
        else
            return Fail(line, "unknown resource key \"" + key + "\"", error);
        return true;
    }

    static bool TakeUser(const VqTestKeyValueLine& line, VqTestUser& u, std::string& error)
    {
        const std::string& key = line.key;
        if (key == "password") {
            u.password = line.value;
        } else if (key == "password-replacement") {
            u.passwordReplacement = line.value;
        } else if (key == "realm") {
            u.realmId = line.value;
        } else if (key == "change-password") {
            return ParseYesNo(line.value, u.mustChangePassword) ||
                   Fail(line, "change-password must be yes or no", error);
        } else if (key == "attribute") {
            // Splits at the first space, so "26 dark blue" has id 26 and the rest is the value,
            // spaces included. Each such line adds an attribute, so an id may occur more than
            // once.
            const std::size_t space = line.value.find(' ');
            long id = 0;
            // The upper bound makes the cast to int below exact. A line starting with a space
            // yields an empty id, which ParseLong refuses.
            if (space == std::string::npos || !ParseLong(line.value.substr(0, space), id) ||
                id <= 0 || id > 0x7fffffff)
                return Fail(line, "attribute needs an id and a value", error);
            VqTestUserAttribute attribute;
            attribute.id = static_cast<int>(id);
            attribute.value = line.value.substr(line.value.find_first_not_of(' ', space));
            u.attributes.push_back(attribute);
        } else {
            return Fail(line, "unknown user key \"" + key + "\"", error);
        }
        return true;
    }
};

} // namespace

bool VqTestPatternMatches(const std::string& pattern, const std::string& value, bool caseless)
{
    if (pattern == "*")
        return true;
    if (!pattern.empty() && pattern.back() == '*') {
        const std::size_t n = pattern.size() - 1;
        return value.size() >= n && (caseless ? strncasecmp(pattern.c_str(), value.c_str(), n) == 0
                                              : value.compare(0, n, pattern, 0, n) == 0);
    }
    return caseless ? strcasecmp(pattern.c_str(), value.c_str()) == 0 : pattern == value;
}

// Runs for every copy of a user, including those CheckCredentials hands out and those the file
// reader held.
VqTestUser::~VqTestUser()
{
    VqTestWipe(password);
    VqTestWipe(passwordReplacement);
}

void CVqTestPolicyModel::AddResource(const VqTestProtectedResource& resource)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Appended in call order, which FindResource relies on for precedence.
    m_resources.push_back(resource);
    m_hasEntries = true;
}

void CVqTestPolicyModel::AddUser(const VqTestUser& user)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A user of the same name is replaced as a whole, attributes included.
    m_users[user.name] = user;
    m_hasEntries = true;
}

bool CVqTestPolicyModel::SetPassword(const std::string& user, const std::string& password)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_users.find(user);
    if (found == m_users.end())
        return false;
    // Wiped before the assignment, which may move to a new buffer and release the old one with the
    // previous password still in it.
    VqTestWipe(found->second.password);
    found->second.password = password;
    // Lifts the demand for a change, so the next CheckCredentials with the new password gives Ok.
    found->second.mustChangePassword = false;
    return true;
}

void CVqTestPolicyModel::Clear()
{
    // The session serial is not reset, so ids issued afterwards go on from the earlier numbers.
    std::lock_guard<std::mutex> guard(m_lock);
    m_resources.clear();
    m_users.clear();
    m_sessions.clear();
    m_management.Clear();
    m_authorization.clear();
    m_hasEntries = false;
    m_audit.clear();
    m_store.Clear();
    m_services.Clear();
}

bool CVqTestPolicyModel::Empty() const
{
    // Asked for each request that could go to the model, so it reads the atomic flag instead of
    // taking m_lock. Sessions and audit records do not count as content here.
    return !m_hasEntries.load() && !m_management.Enabled() && m_store.Empty() &&
           !m_services.Configured();
}

bool CVqTestPolicyModel::FindResource(const std::string& server, const std::string& resource,
                                      const std::string& action,
                                      VqTestProtectedResource& found) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const VqTestProtectedResource& r : m_resources) {
        if (VqTestPatternMatches(r.server, server, true) && VqTestPatternMatches(r.resource, resource, false) &&
            VqTestPatternMatches(r.action, action, true)) {
            found = r;
            return true;
        }
    }
    return false;
}

VqTestCredentialCheck CVqTestPolicyModel::CheckCredentials(const std::string& name,
                                                           const std::string& password,
                                                           const std::string& realmId,
                                                           VqTestUser& user) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_users.find(name);
    if (found == m_users.end())
        return VqTestCredentialCheck::Unknown;
    // Copied before the checks, so the caller has the user's data for every result except an
    // unknown name.
    user = found->second;
    // Realms are compared only if both sides name one; a user without a realm is accepted in any.
    if (!realmId.empty() && !user.realmId.empty() && realmId != user.realmId)
        return VqTestCredentialCheck::Unknown;
    // A user with no password set cannot log in, not even with an empty password.
    if (user.password.empty() || password != user.password)
        return VqTestCredentialCheck::WrongPassword;
    // Told only to a caller who gave the right password; a wrong one gives WrongPassword even for
    // a user marked for change.
    return user.mustChangePassword ? VqTestCredentialCheck::MustChange : VqTestCredentialCheck::Ok;
}

VqTestSession CVqTestPolicyModel::IssueSession(const std::string& user, const std::string& realmId)
{
    std::lock_guard<std::mutex> guard(m_lock);
    VqTestSession session;
    session.id = NewSessionId(m_nextSession++);
    session.user = user;
    session.realmId = realmId;
    // User "bob" in realm "r1" gets "user=bob;realm=r1".
    session.spec = "user=" + user + ";realm=" + realmId;
    session.authTime = static_cast<int>(std::time(nullptr));
    // Equal at the start, since no access has followed the login yet. Fields not set here keep the
    // defaults of VqTestSession.
    session.lastAccessTime = session.authTime;
    m_sessions[session.id] = session;
    return session;
}

bool CVqTestPolicyModel::FindSession(const std::string& id, VqTestSession& found) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return false;
    found = it->second;
    return true;
}

bool CVqTestPolicyModel::EndSession(const std::string& id)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // False when the id is unknown, so of two callers ending the same session only one sees true.
    return m_sessions.erase(id) > 0;
}

bool CVqTestPolicyModel::LoadFile(const std::string& path, std::string& error)
{
    // Collects everything before the model is touched, so an error in the last line leaves the
    // model as it was.
    PolicyFileReader reader;
    if (!VqTestReadKeyValueFile(
            path, "policy file",
            [&](const VqTestKeyValueLine& line, std::string& message) {
                return reader.Take(line, message);
            },
            error))
        return false;
    // Loading adds to what the model holds: resources go behind the existing ones and users
    // replace those of the same name. Each call locks for itself, so a request answered meanwhile
    // may see only part of the file.
    for (const VqTestProtectedResource& r : reader.resources)
        AddResource(r);
    for (const VqTestUser& u : reader.users)
        AddUser(u);
    for (const VqTestAuthorizationRule& r : reader.rules)
        AddAuthorizationRule(r);
    reader.store.ApplyTo(m_store);
    return true;
}
