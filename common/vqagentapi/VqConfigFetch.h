#ifndef VQ_CONFIG_FETCH_H
#define VQ_CONFIG_FETCH_H

#include "VqAgentApiHelpers.h"

/* Kinds of configuration object the fetch asks for; any other kind sends
   no kind attribute. */
enum VqConfigKind : long { VQ_CONFIG_KIND_HOST = 0, VQ_CONFIG_KIND_AGENT = 1 };

/* Fetches the configuration object name (null: none sent) of kind: 1
   accepted, 2 rejected, -1 failure, -2 time-out, -3 no handle. *count and
   *list are 0 and null unless the reply had attributes; a name=value
   attribute holding several values (joined by 0x03) comes back as one
   name=value attribute per value. Each failure is traced. */
int FetchConfigurationData(void* handle, const char* name, long kind, long* count,
                           Vq_AgentApi_Attribute_s** list);

/* How many entries one reply attribute becomes after the 0x03 split: one
   more for every separator in a configuration entry's value, else 1. */
long VqConfigEntryPieces(const Vq_AgentApi_Attribute_s& attribute);

/* Writes the entries of attribute into out (VqConfigEntryPieces of them,
   zeroed): a configuration entry holding separators is cut at its first
   '=' and each piece becomes name=piece; anything else is copied. The
   number written, or -1 when a value cannot be allocated (the entries
   stay releasable). */
long VqSplitConfigEntry(const Vq_AgentApi_Attribute_s& attribute, Vq_AgentApi_Attribute_s* out);

/* Reads one line from fd into buffer (size bytes): carriage returns are
   dropped, the line feed stays, a last line without one gets one. false at
   the end of the file and for a line of size - 1 characters or more. Not a
   C symbol: the C library has a getline of its own. */
bool VqConfigReadLine(int fd, char* buffer, int size);

#endif
