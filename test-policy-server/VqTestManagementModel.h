#ifndef VQ_TEST_MANAGEMENT_MODEL_H
#define VQ_TEST_MANAGEMENT_MODEL_H

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "VqTestMessages.h"

/* The agent keys the server hands out with management command 1: raw
   24-byte keys. */
struct VqTestAgentKeys {
    std::string next;
    std::string current;
    std::string last;
    std::string staticKey;

    VqTestAgentKeys() = default;
    VqTestAgentKeys(const VqTestAgentKeys&) = default;
    VqTestAgentKeys& operator=(const VqTestAgentKeys&) = default;
    ~VqTestAgentKeys();
};

/* One management request as the server read it. */
struct VqTestManagementCall {
    std::string command;         /* 148, decimal text */
    std::string data;            /* 149 */
    std::string managementValue; /* 199 */
    bool hasMonitoring = false;
    std::string monitoring; /* 145 */
};

/* The management part of the policy model (request 7). Keys are made at
   random on first use unless set. Thread-safe; keys are wiped when
   replaced or released and never logged. */
class CVqTestManagementModel {
public:
    /* Answer management requests from the model (also without resources
       or users). */
    void Enable();
    bool Enabled() const;

    void SetKeys(const VqTestAgentKeys& keys);
    VqTestAgentKeys Keys();
    /* next to current, current to last, a new next. */
    void Rotate();
    /* Command 1 answers without keys. */
    void WithholdKeys(bool withhold);

    /* The reply code (2 accept, 3 reject). */
    void SetReplyCode(int code);
    /* A 149 in every reply (cleared with an empty optional: ClearReplyData). */
    void SetReplyData(const std::string& data);
    void ClearReplyData();
    /* A 199 in every reply, as decimal text. */
    void SetManagementValue(long value);

    std::vector<VqTestManagementCall> Calls() const;
    /* Forgets keys, settings and calls. */
    void Clear();

    /* Records the call and answers it; note receives a log line (no key). */
    VqTestReply Answer(const VqTestRequest& request);

private:
    void MakeKeysLocked();

    mutable std::mutex m_lock;
    /* Read without the lock: every request asks. */
    std::atomic<bool> m_enabled{false};
    VqTestAgentKeys m_keys;
    bool m_haveKeys = false;
    bool m_withhold = false;
    int m_replyCode = VQ_REPLY_ACCEPT;
    bool m_hasReplyData = false;
    std::string m_replyData;
    bool m_hasManagementValue = false;
    long m_managementValue = 0;
    std::vector<VqTestManagementCall> m_calls;
};

#endif
