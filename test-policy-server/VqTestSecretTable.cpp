#include "VqTestSecretTable.h"

#include <cctype>
#include <cstring>
#include <fstream>

#include "VqSecureZero.h"

namespace {

void Wipe(std::string& text)
{
    if (!text.empty())
        VqSecureZero(&text[0], text.size());
    text.clear();
}

/* text[begin, end) without the blanks around it, as one new string (so no
   stray copy of a secret is left behind). */
std::string Trim(const std::string& text, std::size_t begin, std::size_t end)
{
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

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
    ~PendingAgent()
    {
        Wipe(current);
        Wipe(previous);
    }
};

} // namespace

CVqTestSecretTable::Secrets::~Secrets()
{
    Wipe(current);
    Wipe(previous);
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
    Wipe(entry.current);
    Wipe(entry.previous);
    entry.current = current;
    entry.previous = previous;
    entry.time = time;
    return true;
}

bool CVqTestSecretTable::Current(const char* agent, char* out, long& time) const
{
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
    std::ifstream file(path);
    if (!file) {
        error = "cannot open the secrets file " + path;
        return false;
    }
    CVqTestSecretTable loaded;
    PendingAgent pending;
    auto finish = [&]() {
        if (pending.name.empty())
            return true;
        if (!loaded.Set(pending.name, pending.current, pending.previous, pending.time)) {
            error = path + ":" + std::to_string(pending.line) + ": agent " + pending.name +
                    " needs a current secret of 1 to 255 characters";
            return false;
        }
        pending.name.clear();
        Wipe(pending.current);
        Wipe(pending.previous);
        pending.time = 0;
        return true;
    };

    std::string raw;
    int lineNumber = 0;
    bool ok = true;
    while (ok && std::getline(file, raw)) {
        ++lineNumber;
        const std::size_t first = raw.find_first_not_of(" \t\r");
        if (first == std::string::npos || raw[first] == '#') {
            Wipe(raw);
            continue;
        }
        const std::size_t equals = raw.find('=');
        const std::string key = Trim(raw, 0, equals == std::string::npos ? raw.size() : equals);
        std::string value = equals == std::string::npos ? "" : Trim(raw, equals + 1, raw.size());
        Wipe(raw);
        const std::string where = path + ":" + std::to_string(lineNumber) + ": ";
        if (equals == std::string::npos) {
            error = where + "expected NAME = VALUE";
            ok = false;
        } else if (key == "agent") {
            ok = finish();
            pending.name = value;
            pending.line = lineNumber;
        } else if (pending.name.empty()) {
            error = where + "\"" + key + "\" before any \"agent\" line";
            ok = false;
        } else if (key == "current") {
            pending.current = value;
        } else if (key == "previous") {
            pending.previous = value;
        } else if (key == "time") {
            char* end = nullptr;
            pending.time = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0') {
                error = where + "time must be a decimal number of seconds";
                ok = false;
            }
        } else {
            error = where + "unknown key \"" + key + "\"";
            ok = false;
        }
        Wipe(value);
    }
    if (ok)
        ok = finish();
    if (!ok)
        return false;
    if (loaded.Empty()) {
        error = path + ": no agent in the secrets file";
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& entry : loaded.m_agents)
        m_agents[entry.first] = entry.second;
    return true;
}
