#ifndef VQ_AGENT_SECRET_H
#define VQ_AGENT_SECRET_H

#include <stdint.h>

class CVqConfigFileManager;

/* Size of the secret fields of the initialisation record and the manager. */
enum { VQ_SHARED_SECRET_FIELD = 256 };

/* Resolves the shared secret of an initialisation record.

   recordSecret is the record's 256-byte field (a terminator is not
   required). Behind "{HF}" and a path the secret stays with that host
   configuration file's manager, returned in *configFile, and field is all
   zero. Otherwise "{RC2}"/"{rc2}", "{AES}" and "{DES3}" forms are decoded
   and any other text is the plain secret; the result, trimmed of trailing
   blanks, is masked with the agent name into field. false on every failure,
   field then all zero. */
bool VqResolveSharedSecret(const char* recordSecret, int64_t version, const char* agentName,
                           char* field, CVqConfigFileManager** configFile);

/* The agent name of a record's 256-byte field with the blanks around it
   removed, zero-filled to the end of out (256 bytes). */
void VqTrimAgentName(const char* recordName, char* out);

#endif
