#ifndef VQ_AGENT_API_STORE_H
#define VQ_AGENT_API_STORE_H

/* Session-store requests: session variables, single-use cookies and the
   token stores the policy server keeps for agents. Items are attribute
   records: text the name, value the value (sent up to its first NUL; null
   sends an empty value), the low 32 bits of number3 the item's number.
   Results: 1 accepted, 2 rejected, 4 reply code 5, -1 failure (a null
   sessionId, outCount or outList, or null items with a positive count,
   among them), -2 time-out, -3 no handle. The get forms hand every reply
   attribute back as a new list (released with Vq_AgentApi_FreeAttributes);
   outCount and outList are 0 and null unless a list is returned. */

#include <stdbool.h>

#include "VqAgentApiHelpers.h"
#include "VqAgentApiRecords.h"
#include "vq_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The store operations. extraText, when not null, goes with the request;
   resourceContext may be null (only its agentName is sent); reserved is
   not read. The plain forms are their Ex form without extra text. */
VQ_EXPORT int Vq_AgentApi_GetSessionVariablesEx(const void* handle,
    const Vq_AgentApi_ResourceContext_s* resourceContext, const char* sessionId, long count,
    Vq_AgentApi_Attribute_s* items, long* outCount, Vq_AgentApi_Attribute_s** outList,
    const char* extraText, void* reserved);
VQ_EXPORT int Vq_AgentApi_SetSessionVariablesEx(const void* handle,
    const Vq_AgentApi_ResourceContext_s* resourceContext, const char* sessionId, long count,
    Vq_AgentApi_Attribute_s* items, long* outCount, Vq_AgentApi_Attribute_s** outList,
    const char* extraText, void* reserved);
VQ_EXPORT int Vq_AgentApi_DelSessionVariablesEx(const void* handle,
    const Vq_AgentApi_ResourceContext_s* resourceContext, const char* sessionId, long count,
    Vq_AgentApi_Attribute_s* items, long* outCount, Vq_AgentApi_Attribute_s** outList,
    const char* extraText, void* reserved);
VQ_EXPORT int Vq_AgentApi_GetSingleUseCookieEx(const void* handle,
    const Vq_AgentApi_ResourceContext_s* resourceContext, const char* sessionId, long count,
    Vq_AgentApi_Attribute_s* items, long* outCount, Vq_AgentApi_Attribute_s** outList,
    const char* extraText, void* reserved);
VQ_EXPORT int Vq_AgentApi_SetSingleUseCookieEx(const void* handle,
    const Vq_AgentApi_ResourceContext_s* resourceContext, const char* sessionId, long count,
    Vq_AgentApi_Attribute_s* items, long* outCount, Vq_AgentApi_Attribute_s** outList,
    const char* extraText, void* reserved);
VQ_EXPORT int Vq_AgentApi_DelSingleUseCookieEx(const void* handle,
    const Vq_AgentApi_ResourceContext_s* resourceContext, const char* sessionId, long count,
    Vq_AgentApi_Attribute_s* items, long* outCount, Vq_AgentApi_Attribute_s** outList,
    const char* extraText, void* reserved);

VQ_EXPORT int Vq_AgentApi_GetSessionVariables(const void* handle,
    const Vq_AgentApi_ResourceContext_s* resourceContext, const char* sessionId, long count,
    Vq_AgentApi_Attribute_s* items, long* outCount, Vq_AgentApi_Attribute_s** outList);
VQ_EXPORT int Vq_AgentApi_SetSessionVariables(const void* handle,
    const Vq_AgentApi_ResourceContext_s* resourceContext, const char* sessionId, long count,
    Vq_AgentApi_Attribute_s* items, long* outCount, Vq_AgentApi_Attribute_s** outList);
VQ_EXPORT int Vq_AgentApi_DelSessionVariables(const void* handle,
    const Vq_AgentApi_ResourceContext_s* resourceContext, const char* sessionId, long count,
    Vq_AgentApi_Attribute_s* items, long* outCount, Vq_AgentApi_Attribute_s** outList);

struct Vq_AgentApi_Handle_s;

/* Advanced-authentication tokens under tokenId; omitMarker leaves out the
   marker the get request carries by default. */
VQ_EXPORT int Vq_AgentApi_GetAdvAuthToken(struct Vq_AgentApi_Handle_s* handle, const char* tokenId,
                                          const char* extraText, long* outCount,
                                          Vq_AgentApi_Attribute_s** outList, bool omitMarker);
VQ_EXPORT int Vq_AgentApi_SetAdvAuthToken(struct Vq_AgentApi_Handle_s* handle, const char* tokenId,
                                          const char* tokenData, const char* extraText);
VQ_EXPORT int Vq_AgentApi_DelAdvAuthToken(struct Vq_AgentApi_Handle_s* handle, const char* tokenId,
                                          const char* extraText);
/* The SA request token of saId, and the SA response token (count items). */
VQ_EXPORT int Vq_AgentApi_GetSARequestToken(struct Vq_AgentApi_Handle_s* handle, const char* saId,
                                            const char* extraText, long* outCount,
                                            Vq_AgentApi_Attribute_s** outList);
VQ_EXPORT int Vq_AgentApi_SetSAResponseToken(struct Vq_AgentApi_Handle_s* handle, const char* saId,
                                             long count, Vq_AgentApi_Attribute_s* items,
                                             const char* extraText);

#ifdef __cplusplus
}

/* The plain cookie forms carry their argument types in their symbols. */
VQ_EXPORT int Vq_AgentApi_GetSingleUseCookie(const void* handle,
    const Vq_AgentApi_ResourceContext_s* resourceContext, const char* sessionId, long count,
    Vq_AgentApi_Attribute_s* items, long* outCount, Vq_AgentApi_Attribute_s** outList);
VQ_EXPORT int Vq_AgentApi_SetSingleUseCookie(const void* handle,
    const Vq_AgentApi_ResourceContext_s* resourceContext, const char* sessionId, long count,
    Vq_AgentApi_Attribute_s* items, long* outCount, Vq_AgentApi_Attribute_s** outList);
VQ_EXPORT int Vq_AgentApi_DelSingleUseCookie(const void* handle,
    const Vq_AgentApi_ResourceContext_s* resourceContext, const char* sessionId, long count,
    Vq_AgentApi_Attribute_s* items, long* outCount, Vq_AgentApi_Attribute_s** outList);
#endif

#endif
