/*
 * Takes one session from the protection query through validation, two access decisions, an audit
 * and a logout to a last validation. The query fills the realm that the later calls use, logout
 * excepted, and the same session record passes through them all. Once the resource is known to be
 * protected, no result stops the sequence; they are weighed together at the end.
 */
#include "session_decisions.h"

#include <cstdio>
#include <cstring>

#include "VqAgentAPI.h"

namespace {

/* The example policy lets its user read under /private/ but not its admin
   pages. */
const char kAllowed[] = "/private/report.html";
const char kDenied[] = "/private/admin/settings.html";

// Zeroing the whole structure first also supplies the terminator: strncpy copies at most one byte
// less than the field holds, so a longer path is cut short and still ends in a zero.
Vq_AgentApi_ResourceContext_s Context(const char* resource)
{
    Vq_AgentApi_ResourceContext_s context;
    std::memset(&context, 0, sizeof context);
    std::strcpy(context.server, "www.example.test");
    std::strcpy(context.action, "GET");
    std::strncpy(context.resource, resource, sizeof context.resource - 1);
    return context;
}

// Only the user name is filled in, with no password, so the outcome rests on the session. The same
// inputs serve before and after the logout, which makes the two results comparable.
int Validate(Vq_AgentApi_Handle_s* handle, const char* user, const Vq_AgentApi_Realm_s& realm,
             Vq_AgentApi_Session_s& session)
{
    const Vq_AgentApi_ResourceContext_s context = Context(kAllowed);
    Vq_AgentApi_UserCredentials_s credentials;
    std::memset(&credentials, 0, sizeof credentials);
    std::strncpy(credentials.userName, user, sizeof credentials.userName - 1);
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    const int result = Vq_AgentApi_Validate(handle, "127.0.0.1", &context, &realm, &credentials,
                                            &session, 0, &count, &list);
    Vq_AgentApi_FreeAttributes(count, list);
    return result;
}

// Returns the raw result, so that the caller can tell a denial (2) from a call that failed.
int Authorize(Vq_AgentApi_Handle_s* handle, const char* resource, const Vq_AgentApi_Realm_s& realm,
              Vq_AgentApi_Session_s& session)
{
    const Vq_AgentApi_ResourceContext_s context = Context(resource);
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    const int result = Vq_AgentApi_Authorize(handle, "127.0.0.1", nullptr, &context, &realm,
                                             &session, &count, &list);
    Vq_AgentApi_FreeAttributes(count, list);
    std::printf("may the user GET %s: %s (%d)\n", resource,
                result == 1   ? "allowed"
                : result == 2 ? "denied"
                              : "failed",
                result);
    return result;
}

} // namespace

bool VqExampleSessionDecisions(Vq_AgentApi_Handle_s* handle, const char* user,
                               Vq_AgentApi_Session_s& session)
{
    // Left unset until the query fills it; nothing reads it unless that call returns 1.
    Vq_AgentApi_Realm_s realm;
    const Vq_AgentApi_ResourceContext_s asked = Context(kAllowed);
    if (Vq_AgentApi_IsProtected(handle, "127.0.0.1", &asked, &realm) != 1)
        return false;
    const int valid = Validate(handle, user, realm, session);
    std::printf("session validation: %s (%d)\n", valid == 1 ? "valid" : "not valid", valid);

    const int allowed = Authorize(handle, kAllowed, realm, session);
    const int denied = Authorize(handle, kDenied, realm, session);

    const Vq_AgentApi_ResourceContext_s context = Context(kAllowed);
    // Comes before the logout, while the session is still active.
    const int audited = Vq_AgentApi_Audit(handle, "127.0.0.1", nullptr, &context, &realm, &session);
    std::printf("audit of the access to %s: %s (%d)\n", kAllowed,
                audited == 1 ? "recorded" : "not recorded", audited);

    const int loggedOut = Vq_AgentApi_Logout(handle, "127.0.0.1", &session);
    std::printf("logout: %s (%d)\n", loggedOut == 1 ? "session ended" : "failed", loggedOut);

    // Needs the record as the logout left it. Clearing it earlier would have this call test an
    // empty record instead of an ended session.
    const int after = Validate(handle, user, realm, session);
    std::printf("session validation after logout: %s (%d)\n", after == 1 ? "valid" : "rejected",
                after);
    std::memset(&session, 0, sizeof session);
    // The denied access and the last validation must give exactly 2: an error such as -1 is no
    // refusal and makes the whole result false.
    return valid == 1 && allowed == 1 && denied == 2 && audited == 1 && loggedOut == 1 &&
           after == 2;
}
