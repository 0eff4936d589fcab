// An agent handle from a host configuration file: set it up against a
// policy server, register a monitoring component, print whether it can reach
// a cluster, send one request through it, unregister the component and tear
// the handle down.
//
//   vq_agent_handle_example --host-file PATH --port N --agent NAME
//                           [--host ADDRESS] [--request CODE]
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
#include "VqMonApi.h"
#include "VqProtocol.h"

namespace {

struct Arguments {
    std::string hostFile;
    std::string host = "127.0.0.1";
    long port = 0;
    std::string agent;
    int request = 1;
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
        else if (option == "--request")
            a.request = static_cast<int>(std::strtol(value, nullptr, 10));
        else
            return false;
    }
    return argc % 2 == 1 && !a.hostFile.empty() && !a.agent.empty() && a.port > 0 &&
           a.port < 65536;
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

} // namespace

int main(int argc, char** argv)
{
    Arguments arguments;
    Vq_AgentApi_Init_s record;
    Vq_AgentApi_Server_s server;
    if (!ReadArguments(argc, argv, arguments) || !FillRecord(arguments, record, server)) {
        std::fprintf(stderr,
                     "usage: %s --host-file PATH --port N --agent NAME [--host ADDRESS] "
                     "[--request CODE]\n",
                     argv[0]);
        return 2;
    }

    Vq_AgentApi_Handle_s* handle = nullptr;
    const int initResult = Vq_AgentApi_Init(&record, &handle);
    std::printf("agent handle set-up: %d\n", initResult);
    if (initResult != 0)
        return 1;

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
    return polled && status == 1 && requestResult == 0 && uninitResult == 0 ? 0 : 1;
}
