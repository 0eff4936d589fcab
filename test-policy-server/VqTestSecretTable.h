#ifndef VQ_TEST_SECRET_TABLE_H
#define VQ_TEST_SECRET_TABLE_H

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

/* The shared secrets the test policy server knows: per agent name (compared
   without case, as agents send it lower-cased) a current and an optional
   previous secret, with the current secret's time. An agent that proves the
   previous secret is handed the current one. Secrets are wiped when replaced
   and when the table goes away; nothing here ever prints them. */
class CVqTestSecretTable {
public:
    /* The longest secret a handshake can hand out. */
    static constexpr std::size_t kMaxSecretLength = 255;

    CVqTestSecretTable() = default;
    CVqTestSecretTable(const CVqTestSecretTable& other);
    CVqTestSecretTable& operator=(const CVqTestSecretTable& other);
    ~CVqTestSecretTable();

    /* false (and nothing changes) for an empty name, an empty current
       secret or a secret longer than kMaxSecretLength. previous may be
       empty: none. */
    bool Set(const std::string& agent, const std::string& current, const std::string& previous,
             long time);

    /* Copies the secret with its terminator into out (kMaxSecretLength + 1
       bytes); false when the agent or the secret is unknown. */
    bool Current(const char* agent, char* out, long& time) const;
    bool Previous(const char* agent, char* out) const;

    bool Empty() const;

    /* Reads a secrets file: lines "agent = NAME", then "current = SECRET",
       optionally "previous = SECRET" and "time = SECONDS" for that agent;
       "#" starts a comment line; blanks around names and values are dropped.
       false with a message naming the line on a malformed file. */
    bool LoadFile(const std::string& path, std::string& error);

private:
    struct Secrets {
        std::string current;
        std::string previous;
        long time = 0;
        ~Secrets();
    };

    static std::string Key(const char* agent);
    void CopyFrom(const CVqTestSecretTable& other);

    mutable std::mutex m_lock;
    std::map<std::string, Secrets> m_agents;
};

#endif
