#ifndef VQ_TEST_REQUEST_RECORDS_H
#define VQ_TEST_REQUEST_RECORDS_H

#include <string.h>

#include <string>

#include "VqAgentAPI.h"

/* The caller-owned request records, filled for tests. */

/* Copies text into a zeroed field, at most its size less one characters. */
template <size_t N>
inline void VqCopyField(char (&field)[N], const char* text)
{
    memcpy(field, text, strnlen(text, N - 1));
}

inline Vq_AgentApi_ResourceContext_s VqContext(const char* agent, const char* server,
                                               const char* resource, const char* action)
{
    Vq_AgentApi_ResourceContext_s context;
    memset(&context, 0, sizeof context);
    VqCopyField(context.agentName, agent);
    VqCopyField(context.server, server);
    VqCopyField(context.resource, resource);
    VqCopyField(context.action, action);
    return context;
}

inline Vq_AgentApi_Realm_s VqRealm(const char* domainId, const char* realmId, long flags = 0)
{
    Vq_AgentApi_Realm_s realm;
    memset(&realm, 0, sizeof realm);
    VqCopyField(realm.domainId, domainId);
    VqCopyField(realm.realmId, realmId);
    realm.realmFlags = flags;
    return realm;
}

inline Vq_AgentApi_Session_s VqSession(const char* id, const char* spec, int32_t code = 0)
{
    Vq_AgentApi_Session_s session;
    memset(&session, 0, sizeof session);
    VqCopyField(session.sessionId, id);
    VqCopyField(session.sessionSpec, spec);
    session.sessionCode = code;
    return session;
}

inline Vq_AgentApi_UserCredentials_s VqCredentials(int32_t code, const char* user,
                                                   const char* password)
{
    Vq_AgentApi_UserCredentials_s credentials;
    memset(&credentials, 0, sizeof credentials);
    credentials.credentialCode = code;
    VqCopyField(credentials.userName, user);
    VqCopyField(credentials.password, password);
    return credentials;
}

/* A caller attribute of id whose value is a copy of value (release with
   VqReleaseCallerAttribute). */
inline Vq_AgentApi_Attribute_s VqCallerAttribute(int64_t id, const std::string& value,
                                                 const char* name = "")
{
    Vq_AgentApi_Attribute_s attr;
    memset(&attr, 0, sizeof attr);
    attr.id = id;
    VqCopyField(attr.text, name);
    attr.valueLength = static_cast<int64_t>(value.size());
    attr.value = new char[value.size() + 1];
    memcpy(attr.value, value.c_str(), value.size() + 1);
    return attr;
}

inline void VqReleaseCallerAttribute(Vq_AgentApi_Attribute_s& attr)
{
    delete[] attr.value;
    attr.value = nullptr;
}

/* A record full of a marker, to see what an operation clears. */
template <typename Record>
Record VqDirty()
{
    Record record;
    memset(&record, 0x5a, sizeof record);
    return record;
}

inline bool VqAllZero(const void* p, size_t n)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

/* A new[] text, as the callers of the authorization requests hand over. */
inline char* VqNewText(const char* text)
{
    char* copy = new char[strlen(text) + 1];
    strcpy(copy, text);
    return copy;
}

#endif
