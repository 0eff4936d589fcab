/*
 * Walks one user through the agent API: it asks whether a protected and a public resource are
 * protected, then logs in with a wrong password and with the one from a file. The realm filled by
 * the first query is passed to both logins, so that query has to come first. A failed decision
 * does not stop the later ones; the results are compared together at the end.
 */
#include "access_decisions.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "VqAgentAPI.h"

namespace {

/* The resources of the shipped example policy. */
const char kProtected[] = "/private/report.html";
const char kPublic[] = "/public/index.html";
const char kWrongPassword[] = "not-the-password";

Vq_AgentApi_ResourceContext_s Context(const char* resource)
{
    Vq_AgentApi_ResourceContext_s context;
    std::memset(&context, 0, sizeof context);
    std::strcpy(context.server, "www.example.test");
    std::strcpy(context.action, "GET");
    // The copy stops one byte short of the field, and the earlier zero fill supplies the
    // terminator; a longer resource is cut off.
    std::strncpy(context.resource, resource, sizeof context.resource - 1);
    return context;
}

const char* Meaning(int result)
{
    switch (result) {
    case 1:
        return "accepted";
    case 2:
        return "rejected";
    case 3:
        return "password must be changed";
    case -2:
        return "timed out";
    case -3:
        return "no handle";
    default:
        return "failed";
    }
}

int Login(Vq_AgentApi_Handle_s* handle, const Vq_AgentApi_Realm_s& realm,
          Vq_AgentApi_UserCredentials_s& credentials, Vq_AgentApi_Session_s* loggedIn = nullptr)
{
    const Vq_AgentApi_ResourceContext_s context = Context(kProtected);
    Vq_AgentApi_Session_s session;
    std::memset(&session, 0, sizeof session);
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    const int result = Vq_AgentApi_Login(handle, "127.0.0.1", &context, &realm, &credentials,
                                         &session, &count, &list);
    std::printf("login of %s with the %s password: %s (%d)", credentials.userName,
                result == 1 ? "right" : "wrong", Meaning(result), result);
    if (result == 1)
        std::printf(", session issued (idle time-out %d s, further attributes: %ld)",
                    session.idleTimeout, count);
    std::printf("\n");
    // The list is released whatever the result, after count has been printed.
    Vq_AgentApi_FreeAttributes(count, list);
    // The caller's session is written only on success, so a rejected login leaves it as it was.
    // The local copy is then zeroed.
    if (result == 1 && loggedIn)
        *loggedIn = session;
    std::memset(&session, 0, sizeof session);
    return result;
}

} // namespace

bool VqExampleAccessDecisions(Vq_AgentApi_Handle_s* handle, const std::string& user,
                              const std::string& passwordFile, Vq_AgentApi_Session_s* loggedIn)
{
    Vq_AgentApi_Realm_s realm;
    const Vq_AgentApi_ResourceContext_s secret = Context(kProtected);
    const int protectedResult = Vq_AgentApi_IsProtected(handle, "127.0.0.1", &secret, &realm);
    std::printf("is %s protected: %s (%d), realm \"%s\" (%s)\n", kProtected,
                protectedResult == 1 ? "yes" : "no", protectedResult, realm.realmName,
                realm.realmId);

    Vq_AgentApi_Realm_s publicRealm;
    const Vq_AgentApi_ResourceContext_s open = Context(kPublic);
    // A public resource is expected to give 2, not merely something other than 1. The printed "no"
    // also covers errors, so the number beside it tells them apart.
    const int publicResult = Vq_AgentApi_IsProtected(handle, "127.0.0.1", &open, &publicRealm);
    std::printf("is %s protected: %s (%d)\n", kPublic, publicResult == 1 ? "yes" : "no",
                publicResult);

    Vq_AgentApi_UserCredentials_s credentials;
    std::memset(&credentials, 0, sizeof credentials);
    // A name as long as the field is refused too, since strcpy also needs room for the terminator.
    if (user.size() >= sizeof credentials.userName)
        return false;
    std::strcpy(credentials.userName, user.c_str());
    std::strcpy(credentials.password, kWrongPassword);
    const int wrong = Login(handle, realm, credentials);

    std::memset(credentials.password, 0, sizeof credentials.password);
    std::ifstream file(passwordFile);
    // Only the first line is read. A file that can't be opened, is empty or has a line too long
    // for the field sets the stream's fail state, so no login is tried and right becomes -1. A
    // last line without a newline still counts.
    file.getline(credentials.password, sizeof credentials.password);
    const int right = file ? Login(handle, realm, credentials, loggedIn) : -1;
    std::memset(credentials.password, 0, sizeof credentials.password);
    return protectedResult == 1 && publicResult == 2 && wrong == 2 && right == 1;
}
