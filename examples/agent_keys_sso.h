#ifndef VQ_EXAMPLE_AGENT_KEYS_SSO_H
#define VQ_EXAMPLE_AGENT_KEYS_SSO_H

#include <string>

struct Vq_AgentApi_Handle_s;
struct Vq_AgentApi_Init_s;
struct Vq_AgentApi_Session_s;

/* Single sign-on between two agents: gets the agent keys through the
   management request, makes a single sign-on token for the logged-in
   user's session, and has a second handle (set up from the same record)
   decode it and print the user's name. The token itself is never shown.
   True when each step succeeded and the name came back. */
bool VqExampleAgentKeysAndSSO(Vq_AgentApi_Handle_s* handle, const Vq_AgentApi_Init_s& record,
                              const Vq_AgentApi_Session_s& session, const std::string& user);

#endif
