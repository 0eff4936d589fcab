#ifndef VQ_EXAMPLE_SESSION_DECISIONS_H
#define VQ_EXAMPLE_SESSION_DECISIONS_H

struct Vq_AgentApi_Handle_s;
struct Vq_AgentApi_Session_s;

/* What a web agent does with the session a login issued: validates it,
   asks for an allowed and a denied access, audits the access, logs the
   user out and validates once more (now refused), each in the realm that
   the protection query names. Prints each decision; true when each came
   out as the example policy says. The session record is the caller's; it
   is refreshed on the way and cleared at the end. */
bool VqExampleSessionDecisions(Vq_AgentApi_Handle_s* handle, const char* user,
                               Vq_AgentApi_Session_s& session);

#endif
