#ifndef VQ_AGENT_SSO_H
#define VQ_AGENT_SSO_H

/* Single sign-on tokens: a user's session as NAME=value items, encrypted
   with the agent keys that the agents of a deployment share. Nothing is
   sent to the policy server but the agent-key refresh that both run first
   when the keys are stale. */

#include "VqAgentAPI.h"
#include "VqAgentApiRecords.h"
#include "vq_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes a token for session and the user attributes 210 (name), 218
   (DN), 208 (address), 228 (zone), 229 and 151 into tokenBuffer, whose
   size *tokenLength gives; *tokenLength becomes the token's size with its
   NUL. 0; -1 failure (*tokenLength 0, tokenBuffer cleared), also when a
   value holds a TAB or the token text would pass 4,095 characters; -3
   null handle. */
VQ_EXPORT int Vq_AgentApi_CreateSSOToken(Vq_AgentApi_Handle_s* handle,
                                         const Vq_AgentApi_Session_s* session, long attributeCount,
                                         const Vq_AgentApi_Attribute_s* attributes,
                                         long* tokenLength, char* tokenBuffer);

/* Decrypts a token (current, last, then next key) into a new list of 11
   to 13 entries (200 this agent's name, 218, 209, 205, 210, 208, 225, 226,
   154, 155, 228, then 229 and 151 when present), values with their NUL
   counted in valueLength. *specForm: 0 the session came with SRVSESSIONSPEC, 1
   SPC3. With updateToken non-zero, also writes the token with its last
   access time set to now into newTokenBuffer (size *newTokenLength). 0;
   -1 failure (when decryption fails nothing is written; a failed update
   still delivers the list); -3 null handle. Release the list with
   Vq_AgentApi_FreeAttributes. */
VQ_EXPORT int Vq_AgentApi_DecodeSSOToken(Vq_AgentApi_Handle_s* handle, const char* token,
                                         long* tokenVersion, long* specForm, long* outCount,
                                         Vq_AgentApi_Attribute_s** outList, long updateToken,
                                         long* newTokenLength, char* newTokenBuffer);

#ifdef __cplusplus
}
#endif

#endif
