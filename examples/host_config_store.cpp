/*
 * Reads configuration through the agent API in two separate stages: one function fills an
 * initialisation record before any handle is needed, the other works on a handle that is already
 * up. The helpers share one pattern: the call hands back a count and a list, the entries are
 * printed or compared, and the list is then freed. Success codes differ from call to call, so each
 * helper turns its own into a bool.
 */
#include "host_config_store.h"

#include <cstdio>
#include <cstring>

#include "VqAgentAPI.h"
#include "VqAgentApiConfig.h"

namespace {

// A null value prints as empty text, since %s must not be given a null pointer. With a count of 0
// the list is not touched, so it may be null.
void PrintEntries(const char* what, long count, const Vq_AgentApi_Attribute_s* list)
{
    for (long i = 0; i < count; ++i)
        std::printf("  %s: %s\n", what, list[i].value ? list[i].value : "");
}

bool ReadAgentConfig(Vq_AgentApi_Handle_s* handle, const std::string& name)
{
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    const int result = Vq_AgentApi_GetAgentConfig(handle, name.c_str(), &count, &list);
    std::printf("agent configuration object \"%s\": %d, %ld settings\n", name.c_str(), result,
                count);
    PrintEntries("setting", count, list);
    Vq_AgentApi_FreeAttributes(count, list);
    // An accepted request that brings no settings still counts as a failure.
    return result == 1 && count > 0;
}

/* An object that has not changed since the handle came up: 10. */
bool AskForHostObjectUpdate(Vq_AgentApi_Handle_s* handle, const std::string& name)
{
    // The call takes a writable char pointer, which name.c_str() cannot give.
    std::string text = name;
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    const int result = Vq_AgentApi_HandleHCOUpdate(handle, &text[0], &count, &list);
    Vq_AgentApi_FreeAttributes(count, list);
    std::printf("host configuration object update: %d (%s)\n", result,
                result == 10 ? "not changed" : result == 0 ? "servers replaced" : "not applied");
    // Only 10 passes: a result of 0 is printed as a replacement of servers but returns false here.
    return result == 10;
}

// Uses one item for both calls: with name and value to set the variable, then with the name alone
// to read it back. The local array value stays untouched as the text to compare with.
bool SetAndReadVariable(Vq_AgentApi_Handle_s* handle, const std::string& sessionId)
{
    char value[] = "blue";
    Vq_AgentApi_Attribute_s item;
    std::memset(&item, 0, sizeof item);
    std::strcpy(item.text, "example-color");
    item.value = value;
    item.valueLength = static_cast<int64_t>(std::strlen(value));
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    const int set = Vq_AgentApi_SetSessionVariables(handle, nullptr, sessionId.c_str(), 1, &item,
                                                    &count, &list);
    Vq_AgentApi_FreeAttributes(count, list);

    item.value = nullptr;
    item.valueLength = 0;
    const int got = Vq_AgentApi_GetSessionVariables(handle, nullptr, sessionId.c_str(), 1, &item,
                                                    &count, &list);
    // The order of the tests matters: list[0] is looked at only once exactly one entry is known to
    // be there, and strcmp runs only on a non-null value.
    const bool same = got == 1 && count == 1 && list[0].value && std::strcmp(list[0].value, value) == 0;
    std::printf("session variable example-color: set %d, read back %d: %s\n", set, got,
                same ? list[0].value : "(not the value set)");
    // Freed only after the printf above, which may still print text from the list.
    Vq_AgentApi_FreeAttributes(count, list);
    return set == 1 && same;
}

} // namespace

bool VqExampleRecordFromHostObject(const std::string& hostFile, Vq_AgentApi_Init_s& record)
{
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    const int result = Vq_AgentApi_GetHostConfig(&record, hostFile.c_str(), &count, &list);
    // The server count is taken from the record only for results 1 and 0; for others 0 is printed.
    std::printf("host configuration object read: %d, %ld attributes, %lld servers\n", result,
                count, static_cast<long long>(result == 1 || result == 0 ? record.serverCount : 0));
    PrintEntries("host object", count, list);
    Vq_AgentApi_FreeAttributes(count, list);
    return result == 1 || result == 0;
}

bool VqExampleServerConfigAndStore(Vq_AgentApi_Handle_s* handle, const std::string& agentConfig,
                                   const std::string& hostObject, const std::string& sessionId)
{
    // Each result goes into its own variable so that all three steps run and print; chaining the
    // calls with && would stop at the first failure.
    const bool config = ReadAgentConfig(handle, agentConfig);
    const bool update = AskForHostObjectUpdate(handle, hostObject);
    const bool variable = SetAndReadVariable(handle, sessionId);
    return config && update && variable;
}
