/*
 * Keeps each agent's current and previous secret with a time, in a map under one lock and keyed by
 * the lower-cased agent name. Set and LoadFile fill it, and Current and Previous copy secrets out
 * to the caller's buffer. A file is first read into a separate table, so an error in it leaves
 * this one unchanged.
 */
#include "VqTestSecretTable.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "VqTestKeyValueFile.h"

namespace {

// Copies the terminating zero too, so out needs room for kMaxSecretLength + 1 bytes. An empty
// secret counts as none and leaves out untouched.
bool CopyOut(const std::string& secret, char* out)
{
    if (secret.empty())
        return false;
    std::memcpy(out, secret.c_str(), secret.size() + 1);
    return true;
}

/* One agent's block of a secrets file while it is being read. */
struct PendingAgent {
    std::string name;
    std::string current;
    std::string previous;
    long time = 0;
    int line = 0;
    // Wipes the secrets on every way out of LoadFile, including a malformed line halfway through a
    // block.
    ~PendingAgent()
    {
        VqTestWipe(current);
        VqTestWipe(previous);
    }
};

} // namespace

CVqTestSecretTable::Secrets::~Secrets()
{
    VqTestWipe(current);
    VqTestWipe(previous);
}

CVqTestSecretTable::CVqTestSecretTable(const CVqTestSecretTable& other)
{
    CopyFrom(other);
}

CVqTestSecretTable& CVqTestSecretTable::operator=(const CVqTestSecretTable& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

CVqTestSecretTable::~CVqTestSecretTable() = default;

void CVqTestSecretTable::CopyFrom(const CVqTestSecretTable& other)
{
    // The two locks are never held together, so tables assigned to each other from two threads
    // can't deadlock. The replaced entries end up in copy and are wiped as it goes out of scope,
    // after the lock is released.
    std::map<std::string, Secrets> copy;
    {
        std::lock_guard<std::mutex> guard(other.m_lock);
        copy = other.m_agents;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_agents.swap(copy);
}

std::string CVqTestSecretTable::Key(const char* agent)
{
    // Null becomes the empty name, which Set refuses to store, so looking it up finds nothing. The
    // cast to unsigned char is needed because tolower is undefined for negative values.
    std::string key(agent != nullptr ? agent : "");
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

bool CVqTestSecretTable::Set(const std::string& agent, const std::string& current,
                             const std::string& previous, long time)
{
    if (agent.empty() || current.empty() || current.size() > kMaxSecretLength ||
        previous.size() > kMaxSecretLength)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    Secrets& entry = m_agents[Key(agent.c_str())];
    VqTestWipe(entry.current);
    VqTestWipe(entry.previous);
    entry.current = current;
    entry.previous = previous;
    entry.time = time;
    return true;
}

bool CVqTestSecretTable::Current(const char* agent, char* out, long& time) const
{
    // Secret and time are read under one lock, so they come from the same Set; on failure time is
    // left alone.
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_agents.find(Key(agent));
    if (found == m_agents.end() || !CopyOut(found->second.current, out))
        return false;
    time = found->second.time;
    return true;
}

bool CVqTestSecretTable::Previous(const char* agent, char* out) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_agents.find(Key(agent));
    return found != m_agents.end() && CopyOut(found->second.previous, out);
}

bool CVqTestSecretTable::Empty() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_agents.empty();
}

bool CVqTestSecretTable::LoadFile(const std::string& path, std::string& error)
{
    CVqTestSecretTable loaded;
    PendingAgent pending;
    // Stores the block read so far; it runs at each "agent" line and once after the last. The
    // reset keeps an omitted "previous" or "time" from inheriting the preceding agent's value.
    auto finish = [&]() {
        if (pending.name.empty())
            return true;
        if (!loaded.Set(pending.name, pending.current, pending.previous, pending.time)) {
            error = path + ":" + std::to_string(pending.line) + ": agent " + pending.name +
                    " needs a current secret of 1 to 255 characters";
            return false;
        }
        pending.name.clear();
        VqTestWipe(pending.current);
        VqTestWipe(pending.previous);
        pending.time = 0;
        return true;
    };
    auto take = [&](const VqTestKeyValueLine& line, std::string& message) {
        if (line.key == "agent") {
            if (!finish())
                return false;
            pending.name = line.value;
            pending.line = line.number;
            return true;
        }
        if (pending.name.empty()) {
            message = line.where + "\"" + line.key + "\" before any \"agent\" line";
            return false;
        }
        if (line.key == "current") {
            pending.current = line.value;
        } else if (line.key == "previous") {
            pending.previous = line.value;
        } else if (line.key == "time") {
            char* end = nullptr;
            pending.time = std::strtol(line.value.c_str(), &end, 10);
            // "12x" stops at the x and is refused. An empty value needs its own test, as strtol
            // then leaves end at the terminating zero.
            if (line.value.empty() || *end != '\0') {
                message = line.where + "time must be a decimal number of seconds";
                return false;
            }
        } else {
            message = line.where + "unknown key \"" + line.key + "\"";
            return false;
        }
        return true;
    };
    if (!VqTestReadKeyValueFile(path, "secrets file", take, error) || !finish())
        return false;
    if (loaded.Empty()) {
        error = path + ": no agent in the secrets file";
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // Merges rather than replaces: agents the file doesn't name keep their secrets, while those it
    // names are overwritten.
    for (auto& entry : loaded.m_agents)
        m_agents[entry.first] = entry.second;
    return true;
}
