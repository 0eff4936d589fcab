#ifndef VQ_AGENT_API_AUTHORIZE_H
#define VQ_AGENT_API_AUTHORIZE_H

/* Authorization: may a session perform an action on a resource. Each
   request has a DLP twin of the same shape.

   Results: 1 allowed, 2 refused, 4 the server handed its in/out texts back,
   -1 failure (also a missing required argument), -2 time-out, -3 no handle.

   The in/out texts: inOutText1 and inOutText2 are the addresses of caller
   variables holding null or a new[]-allocated text. The library takes each
   text over once it is in the request, releases it and nulls the variable;
   only with result 4 do the variables come back holding the server's texts
   (new[], released by the caller with delete[]), or null. With -3, and with
   a -1 given before the request was built, the variables are untouched.

   statusFlag is set true at entry (false when text 2 is not empty) and
   cleared by the server's status attribute or by result 4. */

#include <stdbool.h>
#include <stdint.h>

#include "VqAgentApiRecords.h"
#include "vq_export.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Vq_AgentApi_Handle_s;
struct Vq_AgentApi_Attribute_s;

/* One service request attribute of the caller's, sent verbatim. */
typedef struct Vq_ServiceApi_Attribute_s {
    long id;     /* sent only when at most 22 (negative ids too) */
    long length; /* value bytes; sent as a 32-bit length */
    const void* value;
} Vq_ServiceApi_Attribute_s;

/* serviceAttributes: null, or an array of record pointers ended by a null
   pointer. */
VQ_EXPORT int Vq_ServiceApi_AuthorizeEx(
    struct Vq_AgentApi_Handle_s* handle, const char* clientAddress,
    const struct Vq_AgentApi_ResourceContext_s* resourceContext,
    const struct Vq_AgentApi_Realm_s* realm, struct Vq_AgentApi_Session_s* session, long* outCount,
    struct Vq_AgentApi_Attribute_s** outList, Vq_ServiceApi_Attribute_s* const* serviceAttributes,
    const char* extraText, char** inOutText1, char** inOutText2, bool* statusFlag, void* reserved);
/* Without in/out texts; an answer with texts whose first one holds
   vtype="Post" counts as refused (2). */
VQ_EXPORT int Vq_ServiceApi_Authorize(struct Vq_AgentApi_Handle_s* handle,
                                      const char* clientAddress,
                                      const struct Vq_AgentApi_ResourceContext_s* resourceContext,
                                      const struct Vq_AgentApi_Realm_s* realm,
                                      struct Vq_AgentApi_Session_s* session, long* outCount,
                                      struct Vq_AgentApi_Attribute_s** outList,
                                      Vq_ServiceApi_Attribute_s* const* serviceAttributes,
                                      const char* extraText, void* reserved);
VQ_EXPORT int Vq_AgentApi_AuthorizeEx(struct Vq_AgentApi_Handle_s* handle,
                                      const char* clientAddress, const char* extraText,
                                      const struct Vq_AgentApi_ResourceContext_s* resourceContext,
                                      const struct Vq_AgentApi_Realm_s* realm,
                                      struct Vq_AgentApi_Session_s* session, long* outCount,
                                      struct Vq_AgentApi_Attribute_s** outList, char** inOutText1,
                                      char** inOutText2, bool* statusFlag, void* reserved);
VQ_EXPORT int Vq_AgentApi_Authorize(struct Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                                    const char* extraText,
                                    const struct Vq_AgentApi_ResourceContext_s* resourceContext,
                                    const struct Vq_AgentApi_Realm_s* realm,
                                    struct Vq_AgentApi_Session_s* session, long* outCount,
                                    struct Vq_AgentApi_Attribute_s** outList);

VQ_EXPORT int Vq_ServiceApi_AuthorizeDLPEx(
    struct Vq_AgentApi_Handle_s* handle, const char* clientAddress,
    const struct Vq_AgentApi_ResourceContext_s* resourceContext,
    const struct Vq_AgentApi_Realm_s* realm, struct Vq_AgentApi_Session_s* session, long* outCount,
    struct Vq_AgentApi_Attribute_s** outList, Vq_ServiceApi_Attribute_s* const* serviceAttributes,
    const char* extraText, char** inOutText1, char** inOutText2, bool* statusFlag, void* reserved);
VQ_EXPORT int Vq_ServiceApi_AuthorizeDLP(
    struct Vq_AgentApi_Handle_s* handle, const char* clientAddress,
    const struct Vq_AgentApi_ResourceContext_s* resourceContext,
    const struct Vq_AgentApi_Realm_s* realm, struct Vq_AgentApi_Session_s* session, long* outCount,
    struct Vq_AgentApi_Attribute_s** outList, Vq_ServiceApi_Attribute_s* const* serviceAttributes,
    const char* extraText, void* reserved);
VQ_EXPORT int Vq_AgentApi_AuthorizeDLPEx(
    struct Vq_AgentApi_Handle_s* handle, const char* clientAddress, const char* extraText,
    const struct Vq_AgentApi_ResourceContext_s* resourceContext,
    const struct Vq_AgentApi_Realm_s* realm, struct Vq_AgentApi_Session_s* session, long* outCount,
    struct Vq_AgentApi_Attribute_s** outList, char** inOutText1, char** inOutText2,
    bool* statusFlag, void* reserved);
VQ_EXPORT int Vq_AgentApi_AuthorizeDLP(struct Vq_AgentApi_Handle_s* handle,
                                       const char* clientAddress, const char* extraText,
                                       const struct Vq_AgentApi_ResourceContext_s* resourceContext,
                                       const struct Vq_AgentApi_Realm_s* realm,
                                       struct Vq_AgentApi_Session_s* session, long* outCount,
                                       struct Vq_AgentApi_Attribute_s** outList);

#ifdef __cplusplus
}
#endif

#endif
