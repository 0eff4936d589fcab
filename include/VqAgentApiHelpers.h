#ifndef VQ_AGENT_API_HELPERS_H
#define VQ_AGENT_API_HELPERS_H

/* The agent API's small exported helpers: the attribute record that requests
   hand back and the functions that release what the API allocates, the
   logger and trace set-up, the size limits of tunnelled and opaque requests,
   a certificate hash, a handle's default agent name and profiling flag, and
   the API update level. All have C linkage. */

#include <stdbool.h>
#include <stdint.h>

#include "vq_export.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Vq_AgentApi_Handle_s;
struct Vq_AgentApi_Server_s;

/* One attribute crossing the API. Lists of them are new[] arrays, released
   with Vq_AgentApi_FreeAttributes. */
typedef struct Vq_AgentApi_Attribute_s {
    int64_t id;
    int64_t number2;     /* the reply attribute's numeric fields, sign-extended */
    int64_t number3;
    char text[64];       /* NUL-terminated name */
    int64_t valueLength; /* bytes of value without its NUL */
    char* value;         /* new[] (valueLength + 1 bytes), NUL-terminated, or null */
} Vq_AgentApi_Attribute_s;

/* Capacity of Vq_AgentApi_LoggerConfig_s::logFilePath, terminator included. */
#define VQ_AGENTAPI_LOG_PATH_SIZE 1024

/* Trace formats of the logger set-up. */
#define VQ_AGENTAPI_TRACE_FIXED 1
#define VQ_AGENTAPI_TRACE_DELIMITED 2
#define VQ_AGENTAPI_TRACE_XML 3

/* The argument of Vq_AgentApi_InitLogger. Every text must be NUL-terminated
   within its field. */
typedef struct Vq_AgentApi_LoggerConfig_s {
    bool append;          /* append to the log file rather than overwrite it */
    bool traceFlag;       /* trace on, and the logger's trace flag */
    int32_t rolloverSize; /* above 0: a rolling log file of that many bytes */
    int32_t traceFormat;  /* VQ_AGENTAPI_TRACE_*; any other value: plain */
    char traceText1[10];  /* the traced components; empty: all */
    char traceText2[2048]; /* the traced data fields; must not be empty */
    char logFilePath[VQ_AGENTAPI_LOG_PATH_SIZE]; /* must not be empty */
} Vq_AgentApi_LoggerConfig_s;

/* Receives each line of a callback log or trace output and its severity
   (0 information, 1 warning, 2 error). */
typedef void (*Vq_AgentApi_LogCallback)(const char* text, int severity);

/* Releases the values of the first count records (when not null), then the
   array (when not null). A count of 0 or less releases only the array. */
VQ_EXPORT void Vq_AgentApi_FreeAttributes(long count, Vq_AgentApi_Attribute_s* list);
/* Releases a server array filled in by a configuration reader; null is
   ignored. */
VQ_EXPORT void Vq_AgentApi_FreeServers(struct Vq_AgentApi_Server_s* servers);

/* Sends trace records, and the log when it has no output of its own, to
   the file of config: 0, or -1 for a null or incomplete record or when the
   file cannot be opened. */
VQ_EXPORT int Vq_AgentApi_InitLogger(Vq_AgentApi_LoggerConfig_s* config);
/* Makes callback the log output; true on success. */
VQ_EXPORT bool Vq_AgentApi_SetLogCallback(Vq_AgentApi_LogCallback callback);
/* Traces to callback. format "fixed", "delim" or "xml" (exactly; anything
   else is plain); text1 the traced components (null: all), text2 the traced
   data fields. True on success. */
VQ_EXPORT bool Vq_AgentApi_EnableTrace(Vq_AgentApi_LogCallback callback, const char* format,
                                       const char* text1, const char* text2);

/* The largest tunnel payload when no server has reported its limit. */
VQ_EXPORT int Vq_AgentApi_GetMaxTunnelBufSize(void);
/* The largest tunnel payload on this handle: the smallest maximum message
   size its clusters report, less 512. The second argument is not read. */
VQ_EXPORT long Vq_AgentApi_GetAllowedTunnelBufSize(struct Vq_AgentApi_Handle_s* handle,
                                                   void* reserved);
/* The largest opaque (transact) payload. */
VQ_EXPORT int Vq_AgentApi_GetMaxTransactBufSize(void);

/* Writes the 20-byte SHA-1 digest of length bytes of data into out: 0, or
   -1 when outSize is below 20 (nothing written) or the digest fails. */
VQ_EXPORT int Vq_AgentApi_MakeCertificateHash(const void* data, int length, char* out,
                                              long outSize);

/* The agent name of requests that name none: 0; -1 for a null name or one
   of 256 characters or more (the old name stays); -3 for a null or unknown
   handle. */
VQ_EXPORT int Vq_AgentApi_SetDefaultAgentId(const char* name, struct Vq_AgentApi_Handle_s* handle);
/* The profiling flag sent with every request: 1; -3 for a null or unknown
   handle. */
VQ_EXPORT int Vq_AgentApi_SetProfiling(struct Vq_AgentApi_Handle_s* handle, bool flag);

/* The API update level: 2. */
VQ_EXPORT int Vq_AgentApi_GetAgentApiUpdateVersion(void);

#ifdef __cplusplus
}
#endif

#endif
