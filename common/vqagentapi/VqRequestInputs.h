#ifndef VQ_REQUEST_INPUTS_H
#define VQ_REQUEST_INPUTS_H

#include "VqAgentApiRecords.h"
#include "VqOperationFrame.h"

/* The inputs a request operation records in its frame's input record, one
   data field per input present, in this order: 18 extra text, 26 client
   address, the context's 16 agentName, 26 server, 38 resource, 39 action,
   the realm's 20 domainId, 40 and 12 realmName, 9 the credentials'
   userName, then 11 and 30 the service texts. Leave out what an operation
   does not record. Never a password. */
struct VqRequestInputs {
    const char* extraText = nullptr;
    const char* clientAddress = nullptr;
    const Vq_AgentApi_ResourceContext_s* context = nullptr;
    const Vq_AgentApi_Realm_s* realm = nullptr;
    const Vq_AgentApi_UserCredentials_s* credentials = nullptr;
    const char* serviceText1 = nullptr;
    const char* serviceText2 = nullptr;
};

void VqRecordInputs(VqOperationFrame& frame, const VqRequestInputs& inputs);

#endif
