#ifndef VQ_TEST_POLICY_MODEL_H
#define VQ_TEST_POLICY_MODEL_H

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "VqTestManagementModel.h"
#include "VqTestStoreModel.h"
#include "VqTestAgentServices.h"

// What the test policy server knows about the world: protected resources,
// users and the sessions it has issued. Request handlers (one file per
// request family, listed in VqTestModelHandlers.cpp) answer from it.
// Thread-safe: every member takes the one lock and hands out copies.
// Passwords are wiped when replaced or released and never logged.
//
// Set in-process (Add*) or read from a policy file (LoadFile), in the
// secrets file's syntax, one block per entry:
//
//     # a resource; a trailing * matches any rest; server and action
//     # default to * (any), else are compared without case
//     resource = /private/*
//     server = *
//     action = *
//     realm-id = realm-1
//     realm-name = Employees
//     domain-id = domain-1
//     # decimal; 131072 makes the login forward caller attributes 240
//     realm-flags = 0
//     realm-text = any text
//     # the DLP form (request 15) answers 6
//     dlp = yes
//
//     # a user; realm (optional) refuses logins into other realms; each
//     # attribute (an id and a value) comes back with the session;
//     # change-password makes logins answer 4 until the password changes
//     user = alice
//     password = secret
//     realm = realm-1
//     attribute = 300 dept=sales
//     change-password = yes
//     # handed back (reply attribute 133) by user and service-token
//     # validation as the new content of the password field
//     password-replacement = one-time-token
//
//     # an authorization rule (requests 10 and 16); the first that matches
//     # decides, and no match denies: allow, deny, or answer (reply 5 with
//     # the texts); for-user or for-realm (neither: anyone); on-resource
//     # and on-action as a resource's patterns (default *); status = yes
//     # adds a non-zero status attribute 132 to the reply
//     authorize = answer
//     for-realm = realm-1
//     on-resource = /private/form*
//     on-action = POST
//     text1 = <form vtype="Post">
//     text2 = any text
//     status = no
//
// and the blocks of the stores and configuration objects
// (VqTestStoreModel.h). "#" starts a comment only at the start of a line.

struct VqTestProtectedResource {
    std::string server = "*";
    std::string resource;
    std::string action = "*";
    std::string domainId;
    std::string realmId;
    std::string realmName;
    std::string realmText;
    long realmFlags = 0;
    bool dlp = false;
};

struct VqTestUserAttribute {
    int id = 0;
    std::string value;
};

struct VqTestUser {
    std::string name;
    std::string password;
    std::string realmId; /* empty: any realm */
    std::vector<VqTestUserAttribute> attributes;
    bool mustChangePassword = false;
    std::string passwordReplacement; /* empty: none */

    VqTestUser() = default;
    VqTestUser(const VqTestUser&) = default;
    VqTestUser& operator=(const VqTestUser&) = default;
    ~VqTestUser();
};

struct VqTestSession {
    std::string id;
    std::string user;
    std::string realmId;
    std::string spec;
    int code = 1;
    int idleTimeout = 900;
    int maxTimeout = 3600;
    int sessionValue = 0;
    int authTime = 0;
    int lastAccessTime = 0;
};

/* What a credential check found. */
enum class VqTestCredentialCheck {
    Unknown, /* no such user, or not in the realm asked for */
    WrongPassword,
    MustChange, /* right password, marked to change it */
    Ok
};

/* What an authorization rule decides. */
enum class VqTestDecision {
    Allow, /* reply 2 */
    Deny,  /* reply 3 */
    Answer /* reply 5 with the rule's in/out texts */
};

struct VqTestAuthorizationRule {
    VqTestDecision decision = VqTestDecision::Allow;
    std::string user;          /* empty: any */
    std::string realmId;       /* empty: any */
    std::string resource = "*";
    std::string action = "*";
    std::string text1;         /* Answer: in/out text 1 (146) */
    std::string text2;         /* Answer: in/out text 2 (147) */
    bool clearStatus = false;  /* a non-zero status attribute (132) */
};

/* One audit request as it arrived. */
struct VqTestAuditRecord {
    std::string user;      /* the session's user; empty for an unknown session */
    std::string sessionId;
    std::string agent;
    std::string server;
    std::string resource;
    std::string action;
    std::string domainId;
    std::string realmId;
};

class CVqTestServerLog;

/* Whether value matches a policy pattern: "*" any, a trailing "*" any
   rest, else equal (caseless: without case). */
bool VqTestPatternMatches(const std::string& pattern, const std::string& value, bool caseless);

class CVqTestPolicyModel {
public:
    void AddResource(const VqTestProtectedResource& resource);
    void AddUser(const VqTestUser& user);
    /* false for an unknown user. Clears the change mark. */
    bool SetPassword(const std::string& user, const std::string& password);
    /* Forgets everything. */
    void Clear();
    /* Nothing configured: the server keeps its plain accept-all answers. */
    bool Empty() const;

    /* The first resource that matches, in the order added. */
    bool FindResource(const std::string& server, const std::string& resource,
                      const std::string& action, VqTestProtectedResource& found) const;

    /* realmId empty: any realm. user receives a copy when the name is known. */
    VqTestCredentialCheck CheckCredentials(const std::string& name, const std::string& password,
                                           const std::string& realmId, VqTestUser& user) const;

    /* A copy of the user of that name; false for an unknown one. */
    bool FindUser(const std::string& name, VqTestUser& user) const;

    /* Issues a new session for user in realmId. */
    VqTestSession IssueSession(const std::string& user, const std::string& realmId);
    bool FindSession(const std::string& id, VqTestSession& found) const;
    bool EndSession(const std::string& id);
    /* Replaces a known session's spec and marks it used now; false for an
       unknown one. */
    bool TouchSession(const std::string& id, const std::string* spec, VqTestSession& touched);
    /* Whether a session has passed its idle or maximum time. */
    static bool Expired(const VqTestSession& session);

    void AddAuthorizationRule(const VqTestAuthorizationRule& rule);
    /* The first rule for this user, realm, resource and action; false when
       none matches. */
    bool Authorize(const std::string& user, const std::string& realmId,
                   const std::string& resource, const std::string& action,
                   VqTestAuthorizationRule& rule) const;

    /* Keeps an audit record and logs it (no session id). */
    void Audit(const VqTestAuditRecord& record);
    std::vector<VqTestAuditRecord> AuditRecords() const;

    /* Where the model notes what it was told (audit records); null: nowhere.
       Not owned. */
    void SetLog(CVqTestServerLog* log);

    /* Stores and configuration objects. */
    CVqTestStoreModel& Store() { return m_store; }
    const CVqTestStoreModel& Store() const { return m_store; }
    /* Agent instances, tunnel and transact replies. */
    CVqTestAgentServices& Services() { return m_services; }

    /* Adds the entries of a policy file; false with a message naming the
       line (never a value) on a malformed file, and nothing is added. */
    bool LoadFile(const std::string& path, std::string& error);

    /* Management and agent keys (request 7). */
    CVqTestManagementModel& Management() { return m_management; }

private:
    mutable std::mutex m_lock;
    /* Whether resources, users or authorization rules were added since the
       last Clear: every request asks, so it is read without the lock. */
    std::atomic<bool> m_hasEntries{false};
    std::vector<VqTestProtectedResource> m_resources;
    std::map<std::string, VqTestUser> m_users;
    std::map<std::string, VqTestSession> m_sessions;
    unsigned long m_nextSession = 1;
    CVqTestManagementModel m_management;
    std::vector<VqTestAuthorizationRule> m_authorization;
    std::vector<VqTestAuditRecord> m_audit;
    CVqTestServerLog* m_log = nullptr;
    CVqTestStoreModel m_store;
    CVqTestAgentServices m_services;
};

#endif
