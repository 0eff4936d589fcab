#ifndef VQ_KEY_UPDATE_H
#define VQ_KEY_UPDATE_H

#include "VqAgentAPI.h"

/* Installs the agent keys found in a reply list: 190 next, 191 last, 192
   current, 193 static (a value under 24 bytes is not installed); other
   ids are skipped, a repeated id installs again. Returns 1. */
int ReadKeys(const Vq_AgentApi_Handle_s* handle, long count, const Vq_AgentApi_Attribute_s* list);

/* Refreshes stale agent keys with management command 1, under the
   handle's keyUpdate mutex, so concurrent callers that all found the keys
   stale send one request. The outcome is not reported: the caller goes
   on with the keys the set holds. Returns 1. */
int PerformKeyUpdate(Vq_AgentApi_Handle_s* handle);

#endif
