#ifndef VQ_EXAMPLE_ACCESS_DECISIONS_H
#define VQ_EXAMPLE_ACCESS_DECISIONS_H

#include <string>

struct Vq_AgentApi_Handle_s;
struct Vq_AgentApi_Session_s;

/* The access decisions of one user's visit, as a web agent makes them:
   is a protected resource protected (its realm shown), is a public one,
   a login with a wrong password, then with the right one (read from
   passwordFile, never shown). Prints each decision; true when each came
   out as the example policy says. loggedIn, when given, receives the
   session of the successful login. */
bool VqExampleAccessDecisions(Vq_AgentApi_Handle_s* handle, const std::string& user,
                              const std::string& passwordFile,
                              Vq_AgentApi_Session_s* loggedIn = nullptr);

#endif
