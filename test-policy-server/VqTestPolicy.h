#ifndef VQ_TEST_POLICY_H
#define VQ_TEST_POLICY_H

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "VqTestMessages.h"
#include "VqTestPolicyModel.h"

/* What the test policy server answers to a request code. */
enum class VqTestAction {
    Accept, /* reply code 2 with the code's extra reply attributes */
    Reject, /* reply code 3 with the code's extra reply attributes */
    Echo    /* reply code 2 carrying the request's attributes as reply attributes */
};

/* A handler that answers a request code itself. */
typedef std::function<VqTestReply(const VqTestRequest&)> VqTestHandler;

/* The policy of the test policy server. A request is answered, in this
   order, by a handler of the caller's for its code; by the code's action
   or extra reply attributes when set; by the policy model's handler of the
   code (VqTestModelHandlerFor) once the model holds anything (the stores'
   and configuration requests always); else by the
   default action (Accept). The maximum-message-size query is always
   answered with the configured size. A reply fault set for a code spoils
   every reply to it. Safe to change while connections use it. */
class CVqTestPolicy {
public:
    /* The size answered when none is configured. */
    static constexpr long kDefaultMaxMessageSize = 65536;
    /* The smallest size an agent accepts; smaller answers are raised to it. */
    static constexpr long kMinMaxMessageSize = 32784;

    void SetDefaultAction(VqTestAction action);
    void SetAction(int code, VqTestAction action);
    /* Attributes added to every Accept or Reject reply of the code. */
    void SetReplyAttributes(int code, const std::vector<VqTestReplyAttr>& attrs);
    /* A handler replaces the action of its code; an empty one removes it. */
    void SetHandler(int code, VqTestHandler handler);
    /* Every reply to code is spoilt so (None: no longer). */
    void SetReplyFault(int code, VqTestReplyFault fault);
    /* Forgets every per-code rule and fault (not the model). */
    void Clear();

    /* The policy model the model handlers answer from. */
    CVqTestPolicyModel& Model() { return m_model; }

    /* Keeps every decoded request from now on (they may hold passwords:
       for tests only), or stops and forgets them. */
    void KeepRequests(bool keep);
    /* The requests kept, in arrival order. */
    std::vector<VqTestRequest> KeptRequests() const;

    void SetMaxMessageSize(long size);
    long GetMaxMessageSize() const;

    /* The reply to a request, with the request's header version. */
    VqTestReply Answer(const VqTestRequest& request);

private:
    VqTestReply Decide(const VqTestRequest& request);
    /* Recomputes m_plain; under the lock. */
    void NotePlainLocked();

    struct Rule {
        VqTestAction action = VqTestAction::Accept;
        bool hasAction = false;
        std::vector<VqTestReplyAttr> attrs;
        VqTestHandler handler;
    };

    mutable std::mutex m_lock;
    /* No rule, no fault, nothing kept and the default Accept: a request
       then needs none of them, and many connections' requests take no
       shared lock (read without the lock). */
    std::atomic<bool> m_plain{true};
    VqTestAction m_default = VqTestAction::Accept;
    std::map<int, Rule> m_rules;
    std::atomic<long> m_maxMessageSize{kDefaultMaxMessageSize};
    std::map<int, VqTestReplyFault> m_faults;
    bool m_keepRequests = false;
    std::vector<VqTestRequest> m_kept;
    CVqTestPolicyModel m_model;
};

#endif
