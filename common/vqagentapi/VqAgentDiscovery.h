#ifndef VQ_AGENT_DISCOVERY_H
#define VQ_AGENT_DISCOVERY_H

#include <cstddef>

/* What the library finds out about its host for the agent-instance
   report. */

/* Room CreateAgentGUID writes into: 80 characters and the NUL. */
constexpr std::size_t kVqGuidSize = 81;

/* A new GUID text:
   "%08x%08x%08x%08x-%04lx-%08llx-%04lx-%04lx%04x" of the host part (four
   32-bit words, settled once per process from the host's first address,
   else random), the process id, the time, the thread, the microseconds / 10
   modulo 65534 and rand(). Its length. */
int CreateAgentGUID(char* out);

/* "%s %s" of uname's sysname and release into out, which holds 128 zeroed
   bytes: at most 127 characters, no terminator written. Also sets SIGPIPE
   to be ignored. */
void DisplaySystemVersion(char* out);

/* The host's addresses (its name resolved): the texts in byte-wise order
   without duplicates, joined by ", ", into out cut at 128 characters and
   terminated. False, out untouched, when the name or the look-up fails. */
bool VqHostAddressList(char* out);

#endif
