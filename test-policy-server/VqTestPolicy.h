#ifndef VQ_TEST_POLICY_H
#define VQ_TEST_POLICY_H

#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "VqTestMessages.h"

/* What the test policy server answers to a request code. */
enum class VqTestAction {
    Accept, /* reply code 2 with the code's extra reply attributes */
    Reject, /* reply code 3 with the code's extra reply attributes */
    Echo    /* reply code 2 carrying the request's attributes as reply attributes */
};

/* A handler that answers a request code itself. */
typedef std::function<VqTestReply(const VqTestRequest&)> VqTestHandler;

/* The small policy of the test policy server: per request code an action
   (default Accept), extra reply attributes, or a handler of the caller's;
   the maximum-message-size query is always answered with the configured
   size. Safe to change while connections use it. */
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
    /* Forgets every per-code rule. */
    void Clear();

    void SetMaxMessageSize(long size);
    long GetMaxMessageSize() const;

    /* The reply to a request, with the request's header version. */
    VqTestReply Answer(const VqTestRequest& request) const;

private:
    struct Rule {
        VqTestAction action = VqTestAction::Accept;
        bool hasAction = false;
        std::vector<VqTestReplyAttr> attrs;
        VqTestHandler handler;
    };

    mutable std::mutex m_lock;
    VqTestAction m_default = VqTestAction::Accept;
    std::map<int, Rule> m_rules;
    long m_maxMessageSize = kDefaultMaxMessageSize;
};

#endif
