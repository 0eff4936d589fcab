#ifndef VQ_AGENT_API_ACCESS_H
#define VQ_AGENT_API_ACCESS_H

/* Access-control requests: resource-protection queries and the login
   family. Results: 1 the
   server accepted, 2 rejected, further positive values per operation, -1
   failure, -2 time-out, -3 no (or no longer a) handle. Texts may be null
   where noted; records are the caller's and never kept. */

#include "VqAgentApiHelpers.h"
#include "VqAgentApiRecords.h"
#include "vq_export.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Vq_AgentApi_Handle_s;

/* Is the resource protected? 1 (realm filled), 2 (not protected; realm
   filled as the server says). The realm is cleared before the request goes
   out, so a failure leaves it all zero. clientAddress and extraText may be
   null; a null context or realm gives -1. */
VQ_EXPORT int Vq_AgentApi_IsProtectedEx(struct Vq_AgentApi_Handle_s* handle,
                                        const char* clientAddress,
                                        const Vq_AgentApi_ResourceContext_s* resourceContext,
                                        Vq_AgentApi_Realm_s* realm, const char* extraText);
VQ_EXPORT int Vq_AgentApi_IsProtected(struct Vq_AgentApi_Handle_s* handle,
                                      const char* clientAddress,
                                      const Vq_AgentApi_ResourceContext_s* resourceContext,
                                      Vq_AgentApi_Realm_s* realm);
/* The DLP form: also 11, a DLP rule applies (realm filled). */
VQ_EXPORT int Vq_AgentApi_IsProtectedDLPEx(struct Vq_AgentApi_Handle_s* handle,
                                           const char* clientAddress,
                                           const Vq_AgentApi_ResourceContext_s* resourceContext,
                                           Vq_AgentApi_Realm_s* realm, const char* extraText);
VQ_EXPORT int Vq_AgentApi_IsProtectedDLP(struct Vq_AgentApi_Handle_s* handle,
                                         const char* clientAddress,
                                         const Vq_AgentApi_ResourceContext_s* resourceContext,
                                         Vq_AgentApi_Realm_s* realm);
/* The context's agentName is an agent-key string: decrypted with the
   handle's agent keys, the clear name is asked about and, on 1 or 2,
   copied into clearAgentName (at most clearAgentNameSize - 1 characters,
   terminated). 12 for a null context or clearAgentName or a size below 1
   (before the handle test); -1 when the name does not decrypt (nothing is
   sent). The caller's context is not changed. */
VQ_EXPORT int Vq_AgentApi_IsProtectedDecryptAgentName(
    struct Vq_AgentApi_Handle_s* handle, const char* clientAddress,
    const Vq_AgentApi_ResourceContext_s* resourceContext, Vq_AgentApi_Realm_s* realm,
    const char* extraText, char* clearAgentName, int clearAgentNameSize);

/* The login family. Results: 1 logged in (session filled), 2 rejected, 3
   the password must be changed, -1, -2, -3. The session record is cleared
   before the request goes out; reply attributes that are not the session's
   come back as a new list (*outCount entries, released with
   Vq_AgentApi_FreeAttributes; null when there are none). A null handle
   leaves *outCount and *outList as they were; null credentials or session
   give -1. resourceContext and realm may be null; from the realm only
   realmId is sent, and its VQ_REALM_FLAG_FORWARD flag forwards the
   caller's attributes with id 240 (253 always go, in the forms that take
   attributes). */
VQ_EXPORT int Vq_AgentApi_LoginEx(struct Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                                  const Vq_AgentApi_ResourceContext_s* resourceContext,
                                  const Vq_AgentApi_Realm_s* realm,
                                  const Vq_AgentApi_UserCredentials_s* credentials,
                                  Vq_AgentApi_Session_s* session, long* outCount,
                                  Vq_AgentApi_Attribute_s** outList, const char* extraText,
                                  void* reserved);
VQ_EXPORT int Vq_AgentApi_Login(struct Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                                const Vq_AgentApi_ResourceContext_s* resourceContext,
                                const Vq_AgentApi_Realm_s* realm,
                                const Vq_AgentApi_UserCredentials_s* credentials,
                                Vq_AgentApi_Session_s* session, long* outCount,
                                Vq_AgentApi_Attribute_s** outList);
VQ_EXPORT int Vq_AgentApi_LoginAdv(struct Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                                   const Vq_AgentApi_ResourceContext_s* resourceContext,
                                   const Vq_AgentApi_Realm_s* realm,
                                   const Vq_AgentApi_UserCredentials_s* credentials,
                                   long attributeCount, const Vq_AgentApi_Attribute_s* attributes,
                                   Vq_AgentApi_Session_s* session, long* outCount,
                                   Vq_AgentApi_Attribute_s** outList, const char* extraText,
                                   void* reserved);
/* A login for a service without a resource context or realm: agentName
   (null or empty: the handle's default; 256 characters or more: -1) and
   two service texts, each sent when not empty. */
VQ_EXPORT int Vq_ServiceApi_Login(struct Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                                  const char* serviceText1, const char* serviceText2,
                                  const char* agentName,
                                  const Vq_AgentApi_UserCredentials_s* credentials,
                                  Vq_AgentApi_Session_s* session, long* outCount,
                                  Vq_AgentApi_Attribute_s** outList, const char* extraText,
                                  void* reserved);
/* A login that carries the session's id and spec (request 22); only the
   caller's 240 attributes are forwarded, under the realm flag. */
VQ_EXPORT int Vq_AgentApi_LoginWithSession(
    struct Vq_AgentApi_Handle_s* handle, const char* clientAddress,
    const Vq_AgentApi_ResourceContext_s* resourceContext, const Vq_AgentApi_Realm_s* realm,
    const Vq_AgentApi_UserCredentials_s* credentials, long attributeCount,
    const Vq_AgentApi_Attribute_s* attributes, Vq_AgentApi_Session_s* session, long* outCount,
    Vq_AgentApi_Attribute_s** outList, const char* extraText);
/* Checks the credentials without a session: 1, 2, 3 as the login. The
   reply's code attribute goes to *codeOut (when not null) and is never
   listed. *outCount and *outList are set to 0 and null first, also
   without a handle. */
VQ_EXPORT int Vq_AgentApi_VerifyCredentials(struct Vq_AgentApi_Handle_s* handle,
                                            const char* clientAddress,
                                            const Vq_AgentApi_ResourceContext_s* resourceContext,
                                            const Vq_AgentApi_Realm_s* realm,
                                            const Vq_AgentApi_UserCredentials_s* credentials,
                                            long* outCount, Vq_AgentApi_Attribute_s** outList,
                                            const char* extraText, int32_t* codeOut);
/* Changes the password: a login whose password is a password-change
   message holding the credentials' current password, newPassword and
   optionalText (each when not null). -1, and nothing sent, when the
   message cannot be written (a text too long for it). Otherwise the
   login's results. */
VQ_EXPORT int Vq_AgentApi_ChangePasswordEx(
    struct Vq_AgentApi_Handle_s* handle, const char* clientAddress, const char* newPassword,
    const char* optionalText, const Vq_AgentApi_ResourceContext_s* resourceContext,
    const Vq_AgentApi_Realm_s* realm, const Vq_AgentApi_UserCredentials_s* credentials,
    Vq_AgentApi_Session_s* session, long* outCount, Vq_AgentApi_Attribute_s** outList,
    const char* extraText, void* reserved);
VQ_EXPORT int Vq_AgentApi_ChangePassword(
    struct Vq_AgentApi_Handle_s* handle, const char* clientAddress, const char* newPassword,
    const char* optionalText, const Vq_AgentApi_ResourceContext_s* resourceContext,
    const Vq_AgentApi_Realm_s* realm, const Vq_AgentApi_UserCredentials_s* credentials,
    Vq_AgentApi_Session_s* session, long* outCount, Vq_AgentApi_Attribute_s** outList);

#ifdef __cplusplus
}

/* The login body behind every login form but the one with a session:
   request 1 with service texts 139 and 223 and the caller's attributes. */
VQ_EXPORT int Vq_AgentApi_Login_Internal(
    struct Vq_AgentApi_Handle_s* handle, const char* clientAddress,
    const Vq_AgentApi_ResourceContext_s* resourceContext, const Vq_AgentApi_Realm_s* realm,
    const char* serviceText1, const char* serviceText2,
    const Vq_AgentApi_UserCredentials_s* credentials, long attributeCount,
    const Vq_AgentApi_Attribute_s* attributes, Vq_AgentApi_Session_s* session, long* outCount,
    Vq_AgentApi_Attribute_s** outList, const char* extraText, void* reserved);
#endif

#endif
