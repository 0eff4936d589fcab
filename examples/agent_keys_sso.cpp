/*
 * Checks the agent keys, then passes a user name from one agent handle to another inside a single
 * sign-on token. The token is made under the caller's handle and decoded under a second one, which
 * lives only for that decode. A failed key check does not stop the token steps; its result is kept
 * and joined to the others at the end.
 */
#include "agent_keys_sso.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "VqAgentAPI.h"
#include "VqAgentManagement.h"
#include "VqAgentSSO.h"
#include "VqProtocol.h"

namespace {

/* Management command 1: the agent keys. Their values are wiped before the
   list goes back. */
bool GetAgentKeys(Vq_AgentApi_Handle_s* handle)
{
    Vq_AgentApi_ManagementCommand_s command;
    std::memset(&command, 0, sizeof command);
    command.code = 1;
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    const int result = Vq_AgentApi_DoManagement(handle, &command, &count, &list);
    int keys = 0;
    for (long i = 0; i < count; ++i) {
        // Both ends count: ids 189, 190 and 193 give two keys. Attributes outside the range are
        // still wiped below.
        if (list[i].id >= 190 && list[i].id <= 193)
            ++keys;
        // The wipe has to come before the free, while the list's memory may still be written.
        if (list[i].value)
            std::memset(list[i].value, 0, static_cast<size_t>(list[i].valueLength));
    }
    Vq_AgentApi_FreeAttributes(count, list);
    std::printf("agent keys: management command 1 %s (%d), %d keys received\n",
                result == 1 ? "accepted" : "not accepted", result, keys);
    return result == 1 && keys > 0;
}

// Copies the name out before the list is freed. A failed decode returns an empty string, whatever
// the list held.
std::string DecodedName(Vq_AgentApi_Handle_s* handle, const char* token)
{
    long version = 0;
    long specForm = 0;
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    const int result = Vq_AgentApi_DecodeSSOToken(handle, token, &version, &specForm, &count, &list,
                                                  0, nullptr, nullptr);
    std::string name;
    for (long i = 0; list && i < count; ++i)
        if (list[i].id == VQ_ATTR_USER_NAME && list[i].value)
            name = list[i].value;
    Vq_AgentApi_FreeAttributes(count, list);
    std::printf("second agent handle decoded the token: %s (%d), version %ld, user \"%s\"\n",
                result == 0 ? "ok" : "failed", result, version, name.c_str());
    return result == 0 ? name : std::string();
}

} // namespace

bool VqExampleAgentKeysAndSSO(Vq_AgentApi_Handle_s* handle, const Vq_AgentApi_Init_s& record,
                              const Vq_AgentApi_Session_s& session, const std::string& user)
{
    const bool keys = GetAgentKeys(handle);

    // The attribute needs a writable buffer and user is const, hence the copy. Its length leaves
    // out the terminator: "ann" takes 4 bytes here but is passed as 3.
    std::vector<char> userName(user.begin(), user.end());
    userName.push_back('\0');
    char address[] = "127.0.0.1";
    Vq_AgentApi_Attribute_s attributes[2];
    std::memset(attributes, 0, sizeof attributes);
    attributes[0].id = VQ_ATTR_USER_NAME;
    attributes[0].value = userName.data();
    attributes[0].valueLength = static_cast<int64_t>(user.size());
    attributes[1].id = VQ_ATTR_CLIENT_ADDRESS;
    attributes[1].value = address;
    attributes[1].valueLength = static_cast<int64_t>(sizeof address - 1);
    char token[4096];
    // Goes in as the buffer's capacity, 4096, and is read after success as the token's size.
    long length = sizeof token;
    const int made = Vq_AgentApi_CreateSSOToken(handle, &session, 2, attributes, &length, token);
    std::printf("single sign-on token for %s: %s (%d), %ld characters\n", user.c_str(),
                made == 0 ? "made" : "failed", made, made == 0 ? length - 1 : 0L);

    std::string decoded;
    // Init takes a non-const record, so it gets a copy and the caller's stays unchanged.
    Vq_AgentApi_Init_s second = record;
    Vq_AgentApi_Handle_s* other = nullptr;
    if (made == 0 && Vq_AgentApi_Init(&second, &other) == 0) {
        decoded = DecodedName(other, token);
        Vq_AgentApi_UnInit(&other);
    }
    // Reached whether or not the decode ran, and only after the second handle has finished with
    // the token.
    std::memset(token, 0, sizeof token);
    return keys && made == 0 && decoded == user;
}
