#ifndef VQ_EXAMPLE_HOST_CONFIG_STORE_H
#define VQ_EXAMPLE_HOST_CONFIG_STORE_H

#include <string>

struct Vq_AgentApi_Handle_s;
struct Vq_AgentApi_Init_s;

/* The initialisation record from the host configuration file at hostFile
   and the host configuration object it names, which the policy server
   serves. Its server array is the caller's (Vq_AgentApi_FreeServers). True
   when the object was fetched and parsed (or the file names none). */
bool VqExampleRecordFromHostObject(const std::string& hostFile, Vq_AgentApi_Init_s& record);

/* Configuration kept on the policy server and a session variable: reads
   the agent configuration object agentConfig, asks for an update of the
   host configuration object hostObject (unchanged), and sets a session
   variable of sessionId and reads it back. True when each step gave what
   it should. */
bool VqExampleServerConfigAndStore(Vq_AgentApi_Handle_s* handle, const std::string& agentConfig,
                                   const std::string& hostObject, const std::string& sessionId);

#endif
