#ifndef VQ_AGENT_API_RECORDS_H
#define VQ_AGENT_API_RECORDS_H

/* The caller-owned records of the access-control and session requests and
   the results every request operation shares. Texts are NUL-terminated
   arrays, numbers host order. The layouts are part of the binary
   interface. */

#include <stdint.h>

/* What is asked about. agentName empty: the handle's default agent name. */
typedef struct Vq_AgentApi_ResourceContext_s {
    char agentName[256];
    char server[256];
    char action[256];
    char resource[8192];
} Vq_AgentApi_ResourceContext_s;

/* What the server says about a resource; filled by the protection queries
   and sent back (realmId) by the requests that follow. */
typedef struct Vq_AgentApi_Realm_s {
    char domainId[64];
    char realmId[64];
    char realmName[256];
    long realmFlags; /* VQ_REALM_FLAG_FORWARD: caller attributes 240 are forwarded */
    char realmText[8192];
} Vq_AgentApi_Realm_s;

/* Who asks. Only the requests read it. */
typedef struct Vq_AgentApi_UserCredentials_s {
    int32_t credentialCode;
    char userName[256];
    char password[4096];
    char credentialText1[1024];
    char credentialText2[1024];
    int32_t blobLength;
    unsigned char* blob; /* caller-owned, blobLength bytes */
} Vq_AgentApi_UserCredentials_s;

/* The user's session with the server. */
typedef struct Vq_AgentApi_Session_s {
    int32_t sessionCode;
    int32_t idleTimeout;
    int32_t maxTimeout;
    int32_t sessionValue;
    int32_t authTime;
    int32_t lastAccessTime;
    char sessionId[64];
    char sessionSpec[2048];
} Vq_AgentApi_Session_s;

/* Results of the request operations; further positive ones per operation. */
#define VQ_RESULT_ACCEPTED 1
#define VQ_RESULT_REJECTED 2
#define VQ_RESULT_CHANGE_PASSWORD 3 /* login family: reply code 4 */
#define VQ_RESULT_REPLY_CODE_4 3    /* validation and session update: reply code 4 */
#define VQ_RESULT_TEXTS_RETURNED 4  /* authorization: reply code 5, the in/out texts back */
#define VQ_RESULT_DLP_RULE 11       /* DLP forms: reply code 6 */
#define VQ_RESULT_MISSING_ARGUMENT 12
#define VQ_RESULT_FAILURE (-1)
#define VQ_RESULT_TIMEOUT (-2)
#define VQ_RESULT_NO_HANDLE (-3)

#endif
