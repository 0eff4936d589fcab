#ifndef VQ_AGENT_API_SESSION_H
#define VQ_AGENT_API_SESSION_H

/* The requests about a session the user already has: validation, the
   session-spec update, logout, audit and the attribute update, and the
   checks of a user's or a service's credentials outside the login.

   Results: 1 accepted, 2 rejected, 3 (validation and update) the server's
   third answer, -1 failure (also a missing required record), -2 time-out,
   -3 no handle. Lists handed back are released with
   Vq_AgentApi_FreeAttributes(count, list). */

#include <stdint.h>

#include "VqAgentApiRecords.h"
#include "vq_export.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Vq_AgentApi_Handle_s;
struct Vq_AgentApi_Attribute_s;

/* Checks session together with the user's credentials for a resource and
   refreshes session; code goes out after the credentials' own code. realm
   may be null; reserved is not read. */
VQ_EXPORT int Vq_AgentApi_ValidateEx(struct Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                                     const struct Vq_AgentApi_ResourceContext_s* resourceContext,
                                     const struct Vq_AgentApi_Realm_s* realm,
                                     const struct Vq_AgentApi_UserCredentials_s* credentials,
                                     struct Vq_AgentApi_Session_s* session, int32_t code,
                                     long* outCount, struct Vq_AgentApi_Attribute_s** outList,
                                     const char* extraText, void* reserved);
VQ_EXPORT int Vq_AgentApi_Validate(struct Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                                   const struct Vq_AgentApi_ResourceContext_s* resourceContext,
                                   const struct Vq_AgentApi_Realm_s* realm,
                                   const struct Vq_AgentApi_UserCredentials_s* credentials,
                                   struct Vq_AgentApi_Session_s* session, int32_t code,
                                   long* outCount, struct Vq_AgentApi_Attribute_s** outList);

/* Refreshes session for a resource context, without credentials. */
VQ_EXPORT int
Vq_AgentApi_UpdateSessionSpec(struct Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                              const struct Vq_AgentApi_ResourceContext_s* resourceContext,
                              struct Vq_AgentApi_Session_s* session, long* outCount,
                              struct Vq_AgentApi_Attribute_s** outList, const char* extraText);

/* Ends session on the server; session is left as it is. 1 or 2, and -1 for
   every other answer. */
VQ_EXPORT int Vq_AgentApi_LogoutEx(struct Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                                   const struct Vq_AgentApi_Session_s* session,
                                   const char* extraText, void* reserved);
VQ_EXPORT int Vq_AgentApi_Logout(struct Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                                 const struct Vq_AgentApi_Session_s* session);

/* Reports that session accessed a resource in realm; refreshes session. */
VQ_EXPORT int Vq_AgentApi_AuditEx(struct Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                                  const char* extraText,
                                  const struct Vq_AgentApi_ResourceContext_s* resourceContext,
                                  const struct Vq_AgentApi_Realm_s* realm,
                                  struct Vq_AgentApi_Session_s* session, void* reserved);
VQ_EXPORT int Vq_AgentApi_Audit(struct Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                                const char* extraText,
                                const struct Vq_AgentApi_ResourceContext_s* resourceContext,
                                const struct Vq_AgentApi_Realm_s* realm,
                                struct Vq_AgentApi_Session_s* session);

/* Asks for the session attributes named by the text of the first
   attributeCount records of attributes; the answer comes as the list.
   session is only read. */
VQ_EXPORT int Vq_AgentApi_UpdateAttributesEx(
    struct Vq_AgentApi_Handle_s* handle, const char* clientAddress, const char* extraText,
    const struct Vq_AgentApi_ResourceContext_s* resourceContext,
    const struct Vq_AgentApi_Realm_s* realm, const struct Vq_AgentApi_Session_s* session,
    long attributeCount, const struct Vq_AgentApi_Attribute_s* attributes, long* outCount,
    struct Vq_AgentApi_Attribute_s** outList, void* reserved);
VQ_EXPORT int Vq_AgentApi_UpdateAttributes(
    struct Vq_AgentApi_Handle_s* handle, const char* clientAddress, const char* extraText,
    const struct Vq_AgentApi_ResourceContext_s* resourceContext,
    const struct Vq_AgentApi_Realm_s* realm, const struct Vq_AgentApi_Session_s* session,
    long attributeCount, const struct Vq_AgentApi_Attribute_s* attributes, long* outCount,
    struct Vq_AgentApi_Attribute_s** outList);

/* Checks a service's credentials (code, user name, password). The
   credentials' password field is cleared before each reply attribute and
   refilled by a replacement the server hands back; session is sent and
   left all zero. extraText is only traced. 1, 2, and -1 also for the
   server's third answer, whose list is still handed back. The list may
   come back empty but allocated. */
VQ_EXPORT int
Vq_AgentApi_ValidateServiceToken(struct Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                                 const struct Vq_AgentApi_ResourceContext_s* resourceContext,
                                 const struct Vq_AgentApi_Realm_s* realm,
                                 struct Vq_AgentApi_UserCredentials_s* credentials,
                                 struct Vq_AgentApi_Session_s* session, long* outCount,
                                 struct Vq_AgentApi_Attribute_s** outList, const char* extraText);

/* Checks a user's full credentials; the password field as above, the
   session refilled from the reply. 1, and 2 for both refusals. */
VQ_EXPORT int
Vq_AgentApi_ValidateUser(struct Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                         const struct Vq_AgentApi_ResourceContext_s* resourceContext,
                         const struct Vq_AgentApi_Realm_s* realm,
                         struct Vq_AgentApi_UserCredentials_s* credentials, long attributeCount,
                         const struct Vq_AgentApi_Attribute_s* attributes,
                         struct Vq_AgentApi_Session_s* session, long* outCount,
                         struct Vq_AgentApi_Attribute_s** outList, const char* extraText);

#ifdef __cplusplus
}
#endif

#endif
