#ifndef VQ_TEST_STORE_MODEL_H
#define VQ_TEST_STORE_MODEL_H

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "VqTestKeyValueFile.h"

// The policy model's stores and configuration objects: session variables
// (per session id), single-use cookies, advanced-authentication tokens, SA
// request and response tokens, agent and host configuration objects and
// the answers of the policy-server configuration request. Thread-safe;
// everything may be replaced while agents run. Token data are wiped when
// replaced or released.
//
// Policy-file blocks (the policy model's syntax):
//
//     # an agent configuration object: each setting is one name=value
//     # attribute; several settings of one name come back as one attribute
//     # with the values joined by 0x03
//     agent-config = web-agent
//     setting = CookieDomain=.a.example
//     setting = CookieDomain=.b.example
//
//     # a host configuration object, its name=value attributes in order;
//     # "{port}" in a value stands for the port the server listens on
//     host-config = example-hco
//     setting = cluster_1=1
//     setting = s1=127.0.0.1,{port}
//     setting = failover=50
//
//     # an SA request token: its items as name=value
//     sa-request = sa-1
//     item = Issuer=idp.example
//
//     # the answers (reply attribute 250) of the policy-server
//     # configuration request for a decimal selector
//     ps-config = 3
//     answer = any text

/* One stored item: a name, a value and a 32-bit number. */
struct VqTestStoreItem {
    std::string name;
    std::string value;
    int32_t number = 0;
};
typedef std::vector<VqTestStoreItem> VqTestStoreItems;

/* The items with the names asked for, in the order asked (all when none is
   named), and whether every name was known. */
struct VqTestStoreLookup {
    VqTestStoreItems found;
    bool allKnown = true;
};

class CVqTestStoreModel {
public:
    ~CVqTestStoreModel();

    /* Session variables of sessionId. */
    void SetVariables(const std::string& sessionId, const VqTestStoreItems& items);
    VqTestStoreLookup GetVariables(const std::string& sessionId,
                                   const std::vector<std::string>& names) const;
    /* Deletes the known ones; false when a name was unknown. */
    bool DeleteVariables(const std::string& sessionId, const std::vector<std::string>& names);

    /* Single-use cookies: a read removes what it found. */
    void SetCookies(const VqTestStoreItems& items);
    VqTestStoreLookup TakeCookies(const std::vector<std::string>& names);
    bool DeleteCookies(const std::vector<std::string>& names);

    void SetAdvAuthToken(const std::string& id, const std::string& data);
    bool GetAdvAuthToken(const std::string& id, std::string& data) const;
    bool DeleteAdvAuthToken(const std::string& id);

    void SetSARequest(const std::string& saId, const VqTestStoreItems& items);
    bool GetSARequest(const std::string& saId, VqTestStoreItems& items) const;
    void StoreSAResponse(const std::string& saId, const VqTestStoreItems& items);
    bool SAResponse(const std::string& saId, VqTestStoreItems& items) const;

    /* Agent configuration objects (named without regard to case, like
       host objects): settings as name and value, in order. */
    void SetAgentConfig(const std::string& name, const VqTestStoreItems& settings);
    /* Its name=value texts, the values of one name joined by 0x03 (in the
       place of the name's first setting). */
    bool AgentConfig(const std::string& name, std::vector<std::string>& entries) const;

    /* Host configuration objects: their name=value texts in order. */
    void SetHostObject(const std::string& name, const std::vector<std::string>& entries);
    bool RemoveHostObject(const std::string& name);
    /* The texts with "{port}" replaced by the port set with SetOwnPort. */
    bool HostObject(const std::string& name, std::vector<std::string>& entries) const;
    void SetOwnPort(unsigned short port);

    void SetPolicyServerAnswers(int32_t selector, const std::vector<std::string>& answers);
    bool PolicyServerAnswers(int32_t selector, std::vector<std::string>& answers) const;

    void Clear();
    /* Nothing configured: what agents stored does not count. */
    bool Empty() const;

private:
    typedef std::map<std::string, VqTestStoreItem> Table;
    /* Configuration objects are named without regard to case. */
    struct Caseless {
        bool operator()(const std::string& a, const std::string& b) const;
    };

    /* Recomputes m_filled; under the lock. */
    void NoteFilledLocked();

    mutable std::mutex m_lock;
    /* Whether SA requests, configuration objects or policy-server answers
       are set: every request asks (Empty), so it is read without the lock. */
    std::atomic<bool> m_filled{false};
    std::map<std::string, Table> m_variables;
    Table m_cookies;
    std::map<std::string, std::string> m_advAuthTokens;
    std::map<std::string, VqTestStoreItems> m_saRequests;
    std::map<std::string, VqTestStoreItems> m_saResponses;
    std::map<std::string, VqTestStoreItems, Caseless> m_agentConfigs;
    std::map<std::string, std::vector<std::string>, Caseless> m_hostObjects;
    std::map<int32_t, std::vector<std::string>> m_policyServerAnswers;
    unsigned short m_ownPort = 0;
};

/* The store's blocks of a policy file while it is read. */
class CVqTestStoreFileReader {
public:
    /* Whether key starts one of the store's blocks. */
    static bool Starts(const std::string& key);
    /* A line that starts a block, or one of the current block's; false
       with a message naming the line. */
    bool Take(const VqTestKeyValueLine& line, std::string& error);
    void ApplyTo(CVqTestStoreModel& store) const;

private:
    enum Kind { kAgentConfig, kHostObject, kSARequest, kPolicyServer };
    struct Block {
        Kind kind;
        std::string name;
        int32_t selector = 0;
        VqTestStoreItems items;
    };
    std::vector<Block> m_blocks;
};

/* name=value split at the first '='; false without one. */
bool VqTestSplitNameValue(const std::string& text, VqTestStoreItem& item);

#endif
