#ifndef VQ_AGENT_API_CONFIG_H
#define VQ_AGENT_API_CONFIG_H

/* The configuration readers: each fills an initialisation record from one
   place an agent's configuration can live. On success the record's server
   array is new[] memory of the caller, released with
   Vq_AgentApi_FreeServers; a reader that fails leaves no server array in the
   record. Malformed input (an unclosed quote, a line or value too long for
   its field, a number or server list out of range) fails the read rather
   than being cut short. */

#include "VqAgentAPI.h"
#include "VqAgentApiHelpers.h"
#include "vq_export.h"

/* Buffer size of the host configuration object name of the bootstrap
   reader, terminator included. */
#define VQ_AGENTAPI_HCO_NAME_SIZE 256
/* Longest path the readers accept, terminator included. */
#define VQ_AGENTAPI_CONFIG_PATH_SIZE 1024

#ifdef __cplusplus

/* Bootstrap from the host configuration file at path (version 0x500, or
   0x606 when the file set the FIPS mode MIGRATE or ONLY). The secret is
   referenced as "{HF}" and the file's path, so that Vq_AgentApi_Init takes
   it from the file. hcoNameOut (VQ_AGENTAPI_HCO_NAME_SIZE bytes) receives
   the host configuration object name; whatever it then holds becomes this
   process's own object name (IsMyHCO), also when the read fails. 0 or -1. */
VQ_EXPORT int Vq_AgentApi_GetBootStrapConfig(Vq_AgentApi_Init_s* init, char* hcoNameOut,
                                             const char* path);

/* The servers and connection settings of a host configuration object: the
   id-144 attributes of the form name=value, either numbered clusters
   ("cluster_N=M" followed by M servers and a fail-over threshold) or
   "policyserver" entries. version, agentName and sharedSecret are not
   touched. 0, or -1, in which case the attribute list is released and
   *attributes set to null. */
VQ_EXPORT int ParseHostConfigAttributes(Vq_AgentApi_Init_s* init, long count,
                                        Vq_AgentApi_Attribute_s** attributes, bool requireSecret);

/* The older text configuration file (version 0x400), for the agent
   agentName when given (one of its "agentname" lists), else its
   "defaultagentname". 0 or -1. */
VQ_EXPORT int Vq_AgentApi_GetNSAPIConfig(Vq_AgentApi_Init_s* init, const char* agentName,
                                         const char* path);

/* Not supported on this platform: always -1, nothing is read. */
VQ_EXPORT int Vq_AgentApi_GetISAPIConfig(Vq_AgentApi_Init_s* init, const char* path);

extern "C" {
#endif

/* Whether name is this process's host configuration object (ignoring
   case), as the last bootstrap read recorded it. */
VQ_EXPORT bool IsMyHCO(const char* name);
/* Whether the last bootstrap read asked for dynamic host configuration
   updates. */
VQ_EXPORT bool GetEnableDynHCO(void);
/* The first place in text where pattern occurs, ignoring ASCII case; null
   when either is null, pattern is empty or there is no match. */
VQ_EXPORT const char* vq_stristr(const char* text, const char* pattern);

/* Configuration kept on the policy server. Fetched attributes come back
   as a new list (released with Vq_AgentApi_FreeAttributes) of name=value
   texts, a name with several values as one attribute per value; *count
   and *list are 0 and null unless attributes came. */

/* The agent configuration object name: 1 accepted, 2 rejected, -1
   failure, -2 time-out, -3 no handle or no name. */
VQ_EXPORT int Vq_AgentApi_GetAgentConfig(struct Vq_AgentApi_Handle_s* handle, const char* name,
                                         long* count, Vq_AgentApi_Attribute_s** list);

/* Bootstrap from the host configuration file at path, then the host
   configuration object it names, fetched through a temporary handle and
   parsed into init (version 0x600, or 0x606 when the file set the FIPS
   mode; agent name and secret reference from the file). 1 fetched and
   parsed; 0 the file names no object (init holds the bootstrap record);
   2 the server rejected the fetch; 5 the file could not be read; 6 the
   temporary handle could not be set up; 7 the fetch failed; -1 the object
   could not be parsed (the list is then released) or an argument is
   null. The fetched attributes stay the caller's. */
VQ_EXPORT int Vq_AgentApi_GetHostConfig(Vq_AgentApi_Init_s* init, const char* path, long* count,
                                        Vq_AgentApi_Attribute_s** list);

/* Reads the agent's configuration starting from the file at path, by its
   kind: one naming a host configuration file (a HostConfigFile line) or
   being one (a HostName line or the registration-file heading) goes
   through Vq_AgentApi_GetHostConfig (0, or -1); any other file through
   Vq_AgentApi_GetNSAPIConfig for agentNames; no path through
   Vq_AgentApi_GetISAPIConfig. Only a regular file is read. */
VQ_EXPORT int Vq_AgentApi_GetConfig(Vq_AgentApi_Init_s* init, char* agentNames, char* path);

/* Applies a changed host configuration object name to the running handle:
   it is fetched, parsed and the servers of every cluster whose host list
   changed are replaced (new servers come up at the next fail-over pass).
   0 a cluster changed; 10 none changed; 9 not this process's object; 8
   dynamic updates are off; -1 a null argument, the fetch not accepted or
   the object not parsed (the list is then null and the count 0). One
   update of a handle at a time; the fetched attributes stay the caller's. */
VQ_EXPORT int Vq_AgentApi_HandleHCOUpdate(struct Vq_AgentApi_Handle_s* handle, char* name,
                                          long* count, Vq_AgentApi_Attribute_s** list);

/* The policy server's configuration answers for selector (clientAddress
   may be null): only the answer attributes are listed. 1 accepted, 2
   rejected, -1 failure, -2 time-out, -3 no handle. */
VQ_EXPORT int Vq_AgentApi_GetPolicyServerConfig(struct Vq_AgentApi_Handle_s* handle,
                                                char* clientAddress, int selector, long* count,
                                                Vq_AgentApi_Attribute_s** list);

#ifdef __cplusplus
}
#endif

#endif
