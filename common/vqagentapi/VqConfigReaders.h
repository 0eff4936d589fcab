#ifndef VQ_CONFIG_READERS_H
#define VQ_CONFIG_READERS_H

#include <cstdio>

#include "VqAgentAPI.h"

class CVqConfigFile;

/* The readers' work on what is already open, so that it can be driven
   without the file system. */

/* Reads the attributes of a parsed host configuration file into init,
   which holds the bootstrap defaults (and the "{HF}" reference when
   secretReferenced), and fills its servers: 0 or -1. dynamic receives
   whether dynamic host configuration updates were asked for. */
int VqBootStrapFromFile(CVqConfigFile& file, Vq_AgentApi_Init_s& init, char* hcoNameOut,
                        bool secretReferenced, bool& dynamic);

/* Reads an older text configuration file into a zeroed init of version
   0x400: 0 or -1. */
int VqTextConfigFromFile(std::FILE* file, Vq_AgentApi_Init_s& init, const char* agentName);

#endif
