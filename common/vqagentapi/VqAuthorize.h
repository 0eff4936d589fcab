#ifndef VQ_AUTHORIZE_H
#define VQ_AUTHORIZE_H

#include "VqAgentApiAuthorize.h"
#include "VqAgentApiRecords.h"

/* The one authorization body behind every form: request code
   VQ_REQ_AUTHORIZE or VQ_REQ_AUTHORIZE_DLP. */
int VqAuthorize(int code, Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                const Vq_AgentApi_ResourceContext_s* context, const Vq_AgentApi_Realm_s* realm,
                Vq_AgentApi_Session_s* session, long* outCount, Vq_AgentApi_Attribute_s** outList,
                Vq_ServiceApi_Attribute_s* const* serviceAttributes, const char* extraText,
                char** inOutText1, char** inOutText2, bool* statusFlag);

#endif
