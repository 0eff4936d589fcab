#ifndef VQ_TEST_AGENT_SERVICES_H
#define VQ_TEST_AGENT_SERVICES_H

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "VqTestMessages.h"

class CVqTestPolicyModel;

/* The agent services of the test policy model: the agent instances that
   reported themselves (request 7, management command "4"), tunnel
   replies (request 8) and transact replies (raw bodies of code byte 136).
   Thread-safe; hands out copies. */

/* What one agent instance last reported: its texts by attribute id. */
struct VqTestAgentInstance {
    std::map<int, std::string> texts;
    int reports = 0;
};

class CVqTestAgentServices {
public:
    /* Reports are answered with attribute 172 holding text (set: the model
       answers reports from now on). */
    void SetHeartbeatHours(const std::string& text);
    /* Tunnel requests are answered with code, echoing their texts and
       payload (161 to 164) and the client address and extra text. */
    void SetTunnelReplyCode(int code);
    /* Transact replies: the code byte (2 unless set) and the request's
       bytes echoed, or these bytes instead. */
    void SetTransactReplyCode(int code);
    void SetTransactReplyBytes(const std::string& bytes);

    /* The instance of guid, false when none reported. */
    bool FindInstance(const std::string& guid, VqTestAgentInstance& found) const;
    std::vector<std::string> Guids() const;

    /* Anything set that the model answers with. */
    bool Configured() const;
    void Clear();

    /* The handlers' side. */
    VqTestReply AnswerReport(const VqTestRequest& request);
    VqTestReply AnswerTunnel(const VqTestRequest& request) const;
    /* The reply body to a transact body of length bytes. */
    std::string AnswerTransact(const unsigned char* body, long length) const;

private:
    mutable std::mutex m_lock;
    /* Read without the lock by Configured, which every request asks. */
    std::atomic<bool> m_hasHours{false};
    std::string m_hours;
    std::atomic<bool> m_tunnelSet{false};
    int m_tunnelCode = VQ_REPLY_ACCEPT;
    int m_transactCode = VQ_REPLY_ACCEPT;
    bool m_transactBytesSet = false;
    std::string m_transactBytes;
    std::map<std::string, VqTestAgentInstance> m_instances;
};

/* Model handler of request 8 (the report of request 7 is answered through
   VqTestAnswerManagement). */
VqTestReply VqTestAnswerTunnel(CVqTestPolicyModel& model, const VqTestRequest& request);

#endif
