/*
 * Keeps in memory what a test policy server hands out and what agents store with it. Policy-file
 * lines go through the reader's Take, which gathers them into blocks, and ApplyTo then passes each
 * block to the matching setter of the model. The model's getters copy data out under one mutex, so
 * a caller holds no reference into the maps. Setters and removals that touch configuration also
 * refresh an atomic flag, which lets Empty answer without that mutex.
 */
#include "VqTestStoreModel.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>

#include "VqProtocol.h"

namespace {

const char kPortPlaceholder[] = "{port}";

void wipeItems(VqTestStoreItems& items)
{
    for (VqTestStoreItem& item : items)
        VqTestWipe(item.value);
}

/* The items named, in that order; every item when no name is given. */
template <typename Table>
VqTestStoreLookup lookUp(const Table& table, const std::vector<std::string>& names)
{
    VqTestStoreLookup lookup;
    // An empty list means everything here, while eraseAll below takes it as nothing to do. An
    // unknown name only clears allKnown and the rest are still collected; a name given twice is
    // found twice.
    if (names.empty()) {
        for (const auto& entry : table)
            lookup.found.push_back(entry.second);
        return lookup;
    }
    for (const std::string& name : names) {
        auto it = table.find(name);
        if (it == table.end())
            lookup.allKnown = false;
        else
            lookup.found.push_back(it->second);
    }
    return lookup;
}

// Erases what it finds and carries on past unknown names, so a false result does not mean that
// nothing was deleted. A name listed twice counts as unknown the second time, because the first
// pass has already erased it.
template <typename Table>
bool eraseAll(Table& table, const std::vector<std::string>& names)
{
    bool allKnown = true;
    for (const std::string& name : names) {
        auto it = table.find(name);
        if (it == table.end()) {
            allKnown = false;
            continue;
        }
        VqTestWipe(it->second.value);
        table.erase(it);
    }
    return allKnown;
}

std::string withPort(std::string text, unsigned short port)
{
    const std::string number = std::to_string(port);
    for (std::size_t at = text.find(kPortPlaceholder); at != std::string::npos;
         at = text.find(kPortPlaceholder, at + number.size()))
        text.replace(at, sizeof kPortPlaceholder - 1, number);
    return text;
}

// Returns false in every case so that Take can report and reject a line in one statement.
bool fail(const VqTestKeyValueLine& line, const std::string& why, std::string& error)
{
    error = line.where + why;
    return false;
}

} // namespace

// Only the first '=' separates: "a=b=c" gives name "a" and value "b=c", and "a=" gives an empty
// value. Text with no '=' or with nothing before it is refused, and item is then left as it was.
bool VqTestSplitNameValue(const std::string& text, VqTestStoreItem& item)
{
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        return false;
    item.name = text.substr(0, equals);
    item.value = text.substr(equals + 1);
    return true;
}

// Two names that differ only in case compare as neither less nor greater, so the maps treat them
// as one key. Storing "Web" after "web" therefore replaces the same object.
bool CVqTestStoreModel::Caseless::operator()(const std::string& a, const std::string& b) const
{
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

CVqTestStoreModel::~CVqTestStoreModel()
{
    Clear();
}

void CVqTestStoreModel::SetVariables(const std::string& sessionId, const VqTestStoreItems& items)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Table& table = m_variables[sessionId];
    for (const VqTestStoreItem& item : items) {
        // operator[] creates a missing entry, so a new name wipes an empty value. The wipe comes
        // before the assignment, which may free or overwrite the old buffer. Names not in items
        // keep their values, and of duplicates in items the last one stays.
        VqTestWipe(table[item.name].value);
        table[item.name] = item;
    }
}

VqTestStoreLookup CVqTestStoreModel::GetVariables(const std::string& sessionId,
                                                  const std::vector<std::string>& names) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto session = m_variables.find(sessionId);
    // An unknown session is looked up as an empty table, without creating an entry: allKnown stays
    // true if no names were asked for and turns false otherwise.
    if (session == m_variables.end())
        return lookUp(Table(), names);
    return lookUp(session->second, names);
}

bool CVqTestStoreModel::DeleteVariables(const std::string& sessionId,
                                        const std::vector<std::string>& names)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto session = m_variables.find(sessionId);
    // With no such session every given name is unknown, so only an empty list succeeds.
    if (session == m_variables.end())
        return names.empty();
    return eraseAll(session->second, names);
}

void CVqTestStoreModel::SetCookies(const VqTestStoreItems& items)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const VqTestStoreItem& item : items) {
        VqTestWipe(m_cookies[item.name].value);
        m_cookies[item.name] = item;
    }
}

VqTestStoreLookup CVqTestStoreModel::TakeCookies(const std::vector<std::string>& names)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The lookup holds copies, so wiping and erasing the stored cookies below leaves the result
    // intact. Reading and removing happen under one lock, which keeps two concurrent callers from
    // both getting the same cookie.
    VqTestStoreLookup lookup = lookUp(m_cookies, names);
    for (const VqTestStoreItem& item : lookup.found) {
        auto it = m_cookies.find(item.name);
        if (it == m_cookies.end())
            continue; /* named twice */
        VqTestWipe(it->second.value);
        m_cookies.erase(it);
    }
    return lookup;
}

bool CVqTestStoreModel::DeleteCookies(const std::vector<std::string>& names)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return eraseAll(m_cookies, names);
}

void CVqTestStoreModel::SetAdvAuthToken(const std::string& id, const std::string& data)
{
    std::lock_guard<std::mutex> guard(m_lock);
    VqTestWipe(m_advAuthTokens[id]);
    m_advAuthTokens[id] = data;
}

bool CVqTestStoreModel::GetAdvAuthToken(const std::string& id, std::string& data) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_advAuthTokens.find(id);
    if (it == m_advAuthTokens.end())
        return false;
    data = it->second;
    return true;
}

bool CVqTestStoreModel::DeleteAdvAuthToken(const std::string& id)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_advAuthTokens.find(id);
    if (it == m_advAuthTokens.end())
        return false;
    VqTestWipe(it->second);
    m_advAuthTokens.erase(it);
    return true;
}

void CVqTestStoreModel::SetSARequest(const std::string& saId, const VqTestStoreItems& items)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The old items are wiped before the assignment replaces them; for a new id this wipes an
    // empty list.
    wipeItems(m_saRequests[saId]);
    m_saRequests[saId] = items;
    NoteFilledLocked();
}

bool CVqTestStoreModel::GetSARequest(const std::string& saId, VqTestStoreItems& items) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_saRequests.find(saId);
    if (it == m_saRequests.end())
        return false;
    items = it->second;
    return true;
}

// Does not refresh the filled flag, since responses are not part of what Empty reports on.
void CVqTestStoreModel::StoreSAResponse(const std::string& saId, const VqTestStoreItems& items)
{
    std::lock_guard<std::mutex> guard(m_lock);
    wipeItems(m_saResponses[saId]);
    m_saResponses[saId] = items;
}

bool CVqTestStoreModel::SAResponse(const std::string& saId, VqTestStoreItems& items) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_saResponses.find(saId);
    if (it == m_saResponses.end())
        return false;
    items = it->second;
    return true;
}

void CVqTestStoreModel::SetAgentConfig(const std::string& name, const VqTestStoreItems& settings)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_agentConfigs[name] = settings;
    NoteFilledLocked();
}

bool CVqTestStoreModel::AgentConfig(const std::string& name,
                                    std::vector<std::string>& entries) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_agentConfigs.find(name);
    if (it == m_agentConfigs.end())
        return false;
    entries.clear();
    // Maps a setting name to its index in entries. For A=1, B=2, A=3 the first two take places 0
    // and 1, and the third appends the separator and "3" to entries[0], giving two entries.
    // Setting names are compared with regard to case, unlike the object's own name.
    std::map<std::string, std::size_t> placeOf;
    for (const VqTestStoreItem& setting : it->second) {
        auto place = placeOf.find(setting.name);
        if (place == placeOf.end()) {
            // The size before the push is the index the new entry will get, so this must come
            // first.
            placeOf[setting.name] = entries.size();
            entries.push_back(setting.name + "=" + setting.value);
        } else {
            entries[place->second] += VQ_CONFIG_VALUE_SEPARATOR + setting.value;
        }
    }
    return true;
}

void CVqTestStoreModel::SetHostObject(const std::string& name,
                                      const std::vector<std::string>& entries)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_hostObjects[name] = entries;
    NoteFilledLocked();
}

bool CVqTestStoreModel::RemoveHostObject(const std::string& name)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const bool removed = m_hostObjects.erase(name) > 0;
    // Recomputed because the object removed may have been the last thing configured.
    NoteFilledLocked();
    return removed;
}

bool CVqTestStoreModel::HostObject(const std::string& name,
                                   std::vector<std::string>& entries) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_hostObjects.find(name);
    if (it == m_hostObjects.end())
        return false;
    entries.clear();
    // The port is filled in on each read and the stored text keeps its placeholder, so SetOwnPort
    // also affects objects stored earlier. Until it is called the port is 0.
    for (const std::string& entry : it->second)
        entries.push_back(withPort(entry, m_ownPort));
    return true;
}

void CVqTestStoreModel::SetOwnPort(unsigned short port)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_ownPort = port;
}

void CVqTestStoreModel::SetPolicyServerAnswers(int32_t selector,
                                               const std::vector<std::string>& answers)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_policyServerAnswers[selector] = answers;
    NoteFilledLocked();
}

bool CVqTestStoreModel::PolicyServerAnswers(int32_t selector,
                                            std::vector<std::string>& answers) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_policyServerAnswers.find(selector);
    if (it == m_policyServerAnswers.end())
        return false;
    answers = it->second;
    return true;
}

void CVqTestStoreModel::Clear()
{
    // NoteFilledLocked at the end relies on this lock and must not take it again, as std::mutex is
    // not recursive. The port set with SetOwnPort is kept.
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& session : m_variables)
        for (auto& entry : session.second)
            VqTestWipe(entry.second.value);
    m_variables.clear();
    for (auto& entry : m_cookies)
        VqTestWipe(entry.second.value);
    m_cookies.clear();
    for (auto& entry : m_advAuthTokens)
        VqTestWipe(entry.second);
    m_advAuthTokens.clear();
    for (auto& entry : m_saRequests)
        wipeItems(entry.second);
    m_saRequests.clear();
    for (auto& entry : m_saResponses)
        wipeItems(entry.second);
    m_saResponses.clear();
    m_agentConfigs.clear();
    m_hostObjects.clear();
    m_policyServerAnswers.clear();
    NoteFilledLocked();
}

void CVqTestStoreModel::NoteFilledLocked()
{
    // Looks at whether the maps have entries, not at what is in them: an agent configuration
    // without any settings still counts as filled. Each change to one of these four maps must be
    // followed by this call while the lock is held.
    m_filled = !(m_saRequests.empty() && m_agentConfigs.empty() && m_hostObjects.empty() &&
                 m_policyServerAnswers.empty());
}

bool CVqTestStoreModel::Empty() const
{
    return !m_filled.load();
}

bool CVqTestStoreFileReader::Starts(const std::string& key)
{
    return key == "agent-config" || key == "host-config" || key == "sa-request" ||
           key == "ps-config";
}

bool CVqTestStoreFileReader::Take(const VqTestKeyValueLine& line, std::string& error)
{
    const std::string& key = line.key;
    if (Starts(key)) {
        if (line.value.empty())
            return fail(line, "\"" + key + "\" needs a name", error);
        Block block;
        // Starts has let through just four keys, so the last branch can only be "ps-config".
        block.kind = key == "agent-config" ? kAgentConfig
                     : key == "host-config" ? kHostObject
                     : key == "sa-request"  ? kSARequest
                                            : kPolicyServer;
        block.name = line.value;
        if (block.kind == kPolicyServer) {
            char* end = nullptr;
            // strtol sets errno on overflow but does not reset it on success, so an old value
            // would look like a failure. The end pointer catches trailing text: "3x" stops at the
            // 'x' and is refused. The range check matters where long is wider than 32 bits.
            errno = 0;
            const long selector = std::strtol(line.value.c_str(), &end, 10);
            if (errno != 0 || *end != '\0' || selector < INT32_MIN || selector > INT32_MAX)
                return fail(line, "ps-config needs a decimal selector", error);
            block.selector = static_cast<int32_t>(selector);
        }
        // Reached only after all checks, so a refused starting line adds no block.
        m_blocks.push_back(block);
        return true;
    }
    if (m_blocks.empty())
        return fail(line, "\"" + key + "\" outside a block", error);
    // Lines belong to the block started last, which makes their order in the file significant.
    Block& block = m_blocks.back();
    VqTestStoreItem item;
    switch (block.kind) {
    case kAgentConfig:
    case kSARequest:
        if (key != (block.kind == kAgentConfig ? "setting" : "item"))
            return fail(line, "unknown key \"" + key + "\"", error);
        if (!VqTestSplitNameValue(line.value, item))
            return fail(line, "\"" + key + "\" needs name=value", error);
        break;
    case kHostObject:
        if (key != "setting")
            return fail(line, "unknown key \"" + key + "\"", error);
        // Serves as a check of the form here, as the value it splits off is replaced by the whole
        // line below.
        if (!VqTestSplitNameValue(line.value, item))
            return fail(line, "\"setting\" needs name=value", error);
        item.value = line.value; /* kept whole: the object's text */
        break;
    case kPolicyServer:
        if (key != "answer")
            return fail(line, "unknown key \"" + key + "\"", error);
        item.value = line.value;
        break;
    }
    block.items.push_back(item);
    return true;
}

void CVqTestStoreFileReader::ApplyTo(CVqTestStoreModel& store) const
{
    // Blocks are applied in file order and each setter replaces the whole object, so a later block
    // of the same kind and name wins rather than adding to the earlier one. Each setter locks on
    // its own, so another thread may see some blocks applied and others not yet.
    for (const Block& block : m_blocks) {
        // Host objects and policy-server answers are stored as plain texts, so their values are
        // collected without the names; the other two kinds pass the items on unchanged.
        std::vector<std::string> texts;
        for (const VqTestStoreItem& item : block.items)
            texts.push_back(item.value);
        switch (block.kind) {
        case kAgentConfig:
            store.SetAgentConfig(block.name, block.items);
            break;
        case kHostObject:
            store.SetHostObject(block.name, texts);
            break;
        case kSARequest:
            store.SetSARequest(block.name, block.items);
            break;
        case kPolicyServer:
            store.SetPolicyServerAnswers(block.selector, texts);
            break;
        }
    }
}
