// An agent handle from a host configuration file: set it up against a
// policy server, register a monitoring component, print whether it can reach
// a cluster, send one request through it, make a user's access decisions
// (with --user and --password-file) and, for the logged-in user, get the
// agent keys, make a single sign-on token and have a second handle decode
// it, unregister the component and tear the handle down. With --host-object,
// the handle comes up from the record that host configuration object (named
// in the host file, served by the policy server) fills, and reads the agent
// configuration object --agent-config and sets and reads back a session
// variable. With --service, it also opens a connection-API channel to
// that local service (named in $DARV_PS_ROOT/config/conapi.conf), sends one
// message, runs one transaction and prints the response.
//
//   vq_agent_handle_example --host-file PATH --port N --agent NAME
//                           [--host ADDRESS] [--request CODE] [--service NAME]
//                           [--user NAME --password-file PATH]
//                           [--host-object NAME --agent-config NAME]
//                           [--agent-id-file PATH]
//
// With an agent-ID file it also registers its agent instance (printing the
// GUID kept in that file), sends a tunnel request and a transact, and prints
// both answers.
//
// The shared secret stays in the host configuration file (the "{HF}" form of
// the initialisation record), so it never shows on a command line. Exit
// status 0 when the handle was set up, connected, answered and torn down and
// the component's last poll was answered.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "VqAgentAPI.h"
#include "VqAgentTliPacket.h"
#include "VqConApi.h"
#include "VqMonApi.h"
#include "VqProtocol.h"
#include "access_decisions.h"
#include "session_decisions.h"
#include "agent_keys_sso.h"
#include "host_config_store.h"

namespace {

struct Arguments {
    std::string hostFile;
    std::string host = "127.0.0.1";
    long port = 0;
    std::string agent;
    int request = 1;
    std::string service;
    std::string user;
    std::string passwordFile;
    std::string agentIdFile;
    std::string hostObject;
    std::string agentConfig;
};

bool ReadArguments(int argc, char** argv, Arguments& a)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--host-file")
            a.hostFile = value;
        else if (option == "--host")
            a.host = value;
        else if (option == "--port")
            a.port = std::strtol(value, nullptr, 10);
        else if (option == "--agent")
            a.agent = value;
        else if (option == "--agent-id-file")
            a.agentIdFile = value;
        else if (option == "--request")
            a.request = static_cast<int>(std::strtol(value, nullptr, 10));
        else if (option == "--service")
            a.service = value;
        else if (option == "--user")
            a.user = value;
        else if (option == "--password-file")
            a.passwordFile = value;
        else if (option == "--host-object")
            a.hostObject = value;
        else if (option == "--agent-config")
            a.agentConfig = value;
        else
            return false;
    }
    return argc % 2 == 1 && !a.hostFile.empty() && !a.agent.empty() && a.port > 0 &&
           a.port < 65536 && a.user.empty() == a.passwordFile.empty() &&
           a.hostObject.empty() == a.agentConfig.empty();
}

/* "{HF}" and the path must fit the record's secret field with its terminator. */
bool FillRecord(const Arguments& a, Vq_AgentApi_Init_s& record, Vq_AgentApi_Server_s& server)
{
    const std::string secret = "{HF}" + a.hostFile;
    if (secret.size() >= sizeof record.sharedSecret || a.agent.size() >= sizeof record.agentName ||
        a.host.size() >= sizeof server.host)
        return false;
    std::memset(&record, 0, sizeof record);
    std::memset(&server, 0, sizeof server);
    record.version = VQ_AGENTAPI_VERSION_CLUSTERS;
    std::strcpy(record.agentName, a.agent.c_str());
    std::strcpy(record.sharedSecret, secret.c_str());
    record.serverCount = 1;
    record.servers = &server;
    std::strcpy(server.host, a.host.c_str());
    server.minConnections = 1;
    server.maxConnections = 2;
    server.newConnectionStep = 1;
    server.requestTimeout = 10;
    server.port = a.port;
    server.clusterNumber = 1;
    return true;
}

/* The monitored component's operational data, as the management request
   reports it to the policy server. */
char* MonitoringData(int)
{
    return strdup("<AgentStatus name='example-agent' state='running'/>");
}

void FreeMonitoringData(char* text)
{
    std::free(text);
}

const Vq_MonApi_Callbacks_s kMonitoringCallbacks = {nullptr, &MonitoringData, &FreeMonitoringData};

/* Whether the agent handle holds a start of the connection API: a counted
   start needs no record, a first one does. */
bool ConnectionApiStarted()
{
    int error = 0;
    if (!Vq_ConApi_Init(nullptr, nullptr, &error))
        return false;
    Vq_ConApi_Release();
    return true;
}

/* One message and one transaction over a channel to a local service. */
bool UseChannel(const std::string& service)
{
    void* channel = nullptr;
    Vq_ConApi_Error_s error = {0};
    if (!Vq_ConApi_CreateChannel(&channel, service.c_str(), nullptr, &error)) {
        std::printf("channel to \"%s\": not opened (code %d)\n", service.c_str(), error.code);
        return false;
    }
    std::printf("channel to \"%s\": opened\n", service.c_str());

    char note[] = "hello from example-agent";
    Vq_ConApi_Message_s message = {note, static_cast<unsigned>(std::strlen(note))};
    const bool sent = Vq_ConApi_SendMessage(channel, &message, &error);
    std::printf("channel message: %s (code %d)\n", sent ? "sent" : "not sent", error.code);

    char question[] = "status of example-agent?";
    Vq_ConApi_Message_s request = {question, static_cast<unsigned>(std::strlen(question))};
    const Vq_ConApi_Transaction_s transaction = {&request, 5000};
    Vq_ConApi_TransactionResponse_s* response =
        Vq_ConApi_ExecuteTransaction(channel, &transaction, &error);
    if (response) {
        const Vq_ConApi_Message_s* answer = response->message;
        std::printf("channel transaction response%s: %.*s\n", response->isError ? " (error)" : "",
                    static_cast<int>(answer->length), answer->data ? answer->data : "");
    } else {
        std::printf("channel transaction: no response (code %d)\n", error.code);
    }
    const bool answered = response && !response->isError;
    Vq_ConApi_FreeTransactionResponse(channel, response);
    Vq_ConApi_CloseChannel(channel);
    return sent && answered;
}

Vq_AgentApi_AgentDiscovery_s Discovery(const char* name, const std::string& value)
{
    Vq_AgentApi_AgentDiscovery_s entry;
    std::memset(&entry, 0, sizeof entry);
    std::snprintf(entry.name, sizeof entry.name, "%s", name);
    std::snprintf(entry.value, sizeof entry.value, "%s", value.c_str());
    return entry;
}

/* Registers the agent instance, then one tunnel request and one transact;
   true when the server accepted all three. */
bool RunAgentServices(Vq_AgentApi_Handle_s* handle, const std::string& agentIdFile)
{
    Vq_AgentApi_AgentDiscovery_s entries[] = {Discovery("AGENTPRODUCTTYPE", "example-agent"),
                                              Discovery("AGENTPRODUCTVERSION", "1.0"),
                                              Discovery("AGENTIDFILE", agentIdFile)};
    const int registered = Vq_AgentApi_SetAgentInstanceInfo(handle, entries, 3);
    std::printf("agent instance registered: %d, GUID %s\n", registered, handle->guid);

    Vq_AgentApi_TunnelRequest_s tunnel;
    std::memset(&tunnel, 0, sizeof tunnel);
    std::snprintf(tunnel.requestTextA, sizeof tunnel.requestTextA, "example");
    char payload[] = "tunnelled payload";
    tunnel.payload = payload;
    tunnel.payloadLength = static_cast<int64_t>(std::strlen(payload));
    long count = 0;
    Vq_AgentApi_Attribute_s* list = nullptr;
    const int tunnelled =
        Vq_AgentApi_Tunnel(handle, 0, nullptr, nullptr, nullptr, &tunnel, &count, &list);
    std::printf("tunnel request: %d, %ld reply attributes\n", tunnelled, count);
    Vq_AgentApi_FreeAttributes(count, list);

    static char buffer[32784];
    const char body[] = "opaque transact bytes";
    std::memcpy(buffer, body, sizeof body - 1);
    int length = static_cast<int>(sizeof body - 1);
    const int transacted = Vq_AgentApi_Transact(handle, nullptr, &length, buffer);
    std::printf("transact: %d, reply \"%.*s\"\n", transacted, transacted > 0 ? length : 0, buffer);
    return registered == 1 && tunnelled == 1 && transacted == 1;
}

} // namespace

int main(int argc, char** argv)
{
    Arguments arguments;
    Vq_AgentApi_Init_s record;
    Vq_AgentApi_Server_s server;
    if (!ReadArguments(argc, argv, arguments) || !FillRecord(arguments, record, server)) {
        std::fprintf(stderr,
                     "usage: %s --host-file PATH --port N --agent NAME [--host ADDRESS] "
                     "[--request CODE] [--service NAME] [--user NAME --password-file PATH] "
                     "[--agent-id-file PATH] [--host-object NAME --agent-config NAME]\n",
                     argv[0]);
        return 2;
    }

    /* The record the host configuration object fills; its servers are freed
       at the end. */
    Vq_AgentApi_Init_s fetched;
    std::memset(&fetched, 0, sizeof fetched);
    const bool fromObject = !arguments.hostObject.empty();
    if (fromObject) {
        if (!VqExampleRecordFromHostObject(arguments.hostFile, fetched))
            return 1;
        record = fetched;
    }

    Vq_AgentApi_Handle_s* handle = nullptr;
    const int initResult = Vq_AgentApi_Init(&record, &handle);
    std::printf("agent handle set-up: %d\n", initResult);
    if (initResult != 0) {
        Vq_AgentApi_FreeServers(fetched.servers);
        return 1;
    }
    const bool conApiStarted = ConnectionApiStarted();
    std::printf("connection API started by the handle: %s\n", conApiStarted ? "yes" : "no");
    const bool channelUsed = arguments.service.empty() || UseChannel(arguments.service);

    void* component = nullptr;
    const Vq_MonApi_Component_s monitored = {"/agents/example-agent", "Type='WebAgent'",
                                             &kMonitoringCallbacks};
    const bool registered = Vq_MonApi_RegisterComponent(&component, &monitored);
    std::printf("monitoring component registered: %s\n", registered ? "yes" : "no");

    const int status = Vq_AgentApi_GetAgentPSConnectionStatus(handle);
    std::printf("policy server connection status: %s\n", status ? "connected" : "not connected");

    int replyCode = -1;
    int requestResult = -1;
    {
        CVqAgentTliPacket packet(VQ_PACKET_VERSION);
        packet.SetHdr(static_cast<long>(record.version), arguments.request);
        requestResult = ProcessRequest(handle, packet);
        if (requestResult == 0) {
            packet.SetDirection(CVqSerializable::DIR_READ);
            VqAgentTli_Hdr_s header;
            if (packet.GetHdr(header, true))
                replyCode = header.code;
        }
    }
    std::printf("request %d: result %d, reply code %d\n", arguments.request, requestResult,
                replyCode);

    Vq_AgentApi_Session_s session;
    std::memset(&session, 0, sizeof session);
    const bool decided =
        arguments.user.empty() ||
        (VqExampleAccessDecisions(handle, arguments.user, arguments.passwordFile, &session) &&
         VqExampleAgentKeysAndSSO(handle, record, session, arguments.user) &&
         VqExampleSessionDecisions(handle, arguments.user.c_str(), session));
    const bool stored =
        !fromObject ||
        VqExampleServerConfigAndStore(handle, arguments.agentConfig, arguments.hostObject,
                                      session.sessionId[0] ? session.sessionId : "example-session");
    std::memset(&session, 0, sizeof session);
    const bool services =
        arguments.agentIdFile.empty() || RunAgentServices(handle, arguments.agentIdFile);

    /* Unregistered: the last poll reports the final data and the unregistration. */
    bool polled = false;
    if (registered) {
        Vq_MonApi_UnRegisterComponent(component);
        char* lastPoll = nullptr;
        polled = Vq_MonApi_GetOperationalData(component, &lastPoll);
        if (polled)
            std::printf("monitoring, last poll: %s\n", lastPoll);
        Vq_MonApi_FreeBuffer(component, lastPoll);
    }

    const int uninitResult = Vq_AgentApi_UnInit(&handle);
    std::printf("agent handle tear-down: %d\n", uninitResult);
    Vq_AgentApi_FreeServers(fetched.servers);
    return polled && decided && services && stored && status == 1 && requestResult == 0 &&
                   uninitResult == 0 && conApiStarted && channelUsed
               ? 0
               : 1;
}
