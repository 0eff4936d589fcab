/*
 * Decrypts a single sign-on token, returns its items as an attribute list and, on request, issues
 * the token again with a fresh last access time. fillEntries builds the list in a fixed order from
 * the plaintext; restamp writes a changed copy of that plaintext, which is encrypted with the
 * current key. The list is handed to the caller before it is filled and before the new token is
 * made, so a later failure returns -1 with the list already in place.
 */
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "VqAgentKey.h"
#include "VqAgentSSO.h"
#include "VqDecimalText.h"
#include "VqHandleRegistry.h"
#include "VqKeyUpdate.h"
#include "VqProtocol.h"
#include "VqSSOTokenText.h"
#include "VqSecureZero.h"

namespace {

constexpr long kDecodedEntries = 13;

// A stack text buffer wiped when it goes out of scope.
struct WipedText {
    char data[kSSOTextSize] = {};
    ~WipedText() { VqSecureZero(data, sizeof data); }
};

struct Item {
    int64_t id;
    const char* name;
};

// Entries 3 to 9, after the agent name, DN and session spec.
const Item kPlainItems[] = {
    {VQ_ATTR_SESSION_ID, "SRVSESSIONID="},         {VQ_ATTR_USER_NAME, "NAME="},
    {VQ_ATTR_CLIENT_ADDRESS, "IPADDRESS="},        {VQ_ATTR_IDLE_TIMEOUT, "IDLETIMEOUT="},
    {VQ_ATTR_MAX_TIMEOUT, "MAXTIMEOUT="},          {VQ_ATTR_AUTH_TIME, "AUTHTIME="},
    {VQ_ATTR_LAST_ACCESS_TIME, "LASTACCESSTIME="},
};

// Expects a zeroed list of kDecodedEntries and *outCount set to that number. Items missing from
// the text mostly become empty entries, because GetValue clears the buffer first; false comes only
// from a failed copy.
bool fillEntries(const Vq_AgentApi_Handle_s* handle, const char* text, long* specForm,
                 long* outCount, Vq_AgentApi_Attribute_s* list)
{
    WipedText value;
    // The agent name comes from the handle's configuration, not from the token.
    if (!SetSSOAttr(list[0], VQ_ATTR_AGENT_NAME, handle->manager->config.agentName))
        return false;
    GetValue(text, "DN=", value.data, sizeof value.data);
    if (!SetSSOAttr(list[1], VQ_ATTR_USER_DN, value.data))
        return false;
    GetValue(text, "SRVSESSIONSPEC=", value.data, sizeof value.data);
    *specForm = 0;
    // An empty value counts as missing here. The form is 0 for SRVSESSIONSPEC= and 1 otherwise,
    // even when SPC3= is absent too; tokens from Vq_AgentApi_CreateSSOToken carry SPC3= and so
    // give 1.
    if (value.data[0] == 0) {
        GetValue(text, "SPC3=", value.data, sizeof value.data);
        *specForm = 1;
    }
    if (!SetSSOAttr(list[2], VQ_ATTR_SESSION_SPEC, value.data))
        return false;
    long next = 3;
    for (const Item& item : kPlainItems) {
        GetValue(text, item.name, value.data, sizeof value.data);
        if (!SetSSOAttr(list[next++], item.id, value.data))
            return false;
    }
    GetValue(text, "SSOZONE=", value.data, sizeof value.data);
    // An empty zone gets the same default as a missing one, so the entry is not left empty.
    if (!SetSSOAttr(list[next++], VQ_ATTR_SSO_ZONE, value.data[0] != 0 ? value.data : "VQ"))
        return false;
    const Item optional[] = {{VQ_ATTR_SSO_TARGET_HOST, "TARGETH="},
                             {VQ_ATTR_AUTH_DIR_OID, "AUTHDIROID="}};
    for (const Item& item : optional) {
        if (GetValue(text, item.name, value.data, sizeof value.data)) {
            if (!SetSSOAttr(list[next++], item.id, value.data))
                return false;
        } else {
            // next stays put, so the list has no gap: without TARGETH but with AUTHDIROID, the
            // latter lands in entry 11 and the count is 12.
            --*outCount;
        }
    }
    return true;
}

// The text with its LASTACCESSTIME value replaced by now; false when the
// item or its end is missing or the result would not fit.
bool restamp(const char* text, char* work)
{
    static const char kName[] = "LASTACCESSTIME=";
    const char* item = FindItem(text, kName);
    if (item == nullptr)
        return false;
    // sizeof counts the NUL of kName, hence the - 1: the value starts 15 characters after the
    // item.
    const char* valueAt = item + sizeof kName - 1;
    // rest starts at the TAB itself, so the copied tail still ends the new value.
    const char* rest = std::strchr(valueAt, '\t');
    if (rest == nullptr)
        return false;
    const VqDecimalText nowText(static_cast<long>(time(nullptr)));
    const char* now = nowText.c_str();
    const std::size_t head = static_cast<std::size_t>(valueAt - text);
    const std::size_t nowLen = std::strlen(now);
    const std::size_t restLen = std::strlen(rest);
    // The new value may be longer than the old one, as when 999 becomes 1000, so the sum is
    // checked again; the - 1 keeps room for the NUL.
    if (head + nowLen + restLen > kSSOTextSize - 1)
        return false;
    std::memcpy(work, text, head);
    std::memcpy(work + head, now, nowLen);
    // The + 1 copies the terminator along with the tail. text and work must be separate buffers,
    // as memcpy does not allow overlap.
    std::memcpy(work + head + nowLen, rest, restLen + 1);
    return true;
}

} // namespace

int Vq_AgentApi_DecodeSSOToken(Vq_AgentApi_Handle_s* handle, const char* token, long* tokenVersion,
                               long* specForm, long* outCount, Vq_AgentApi_Attribute_s** outList,
                               long updateToken, long* newTokenLength, char* newTokenBuffer)
{
    try {
        // Pinned for the call, so the key set cannot go away under it.
        VqHandlePin pin(handle);
        if (!pin || handle->keys == nullptr)
            return -3;
        if (handle->keys->AreKeysStale())
            (void)PerformKeyUpdate(handle);
        // Up to the allocation below, a failure leaves the caller's output variables untouched.
        if (token == nullptr || tokenVersion == nullptr || specForm == nullptr ||
            outCount == nullptr || outList == nullptr)
            return -1;

        WipedText text;
        if (handle->keys->Decrypt(token, text.data, sizeof text.data, VQ_AGENT_KEY_CURRENT) != 1)
            return -1;

        auto* list = new (std::nothrow) Vq_AgentApi_Attribute_s[kDecodedEntries]();
        if (list == nullptr)
            return -1;
        *outCount = kDecodedEntries;
        *outList = list;
        *tokenVersion = 0;
        {
            char version[kSSOTextSize];
            GetValue(text.data, "VER=", version, sizeof version);
            // A version of fewer than two characters is reported as 0: "401" gives 401, but "4"
            // gives 0.
            if (std::strlen(version) >= 2)
                *tokenVersion = std::strtol(version, nullptr, 10);
        }
        // On failure the caller already holds the list; entries not reached are still zero from
        // the value-initialising new.
        if (!fillEntries(handle, text.data, specForm, outCount, list))
            return -1;
        if (updateToken == 0)
            return 0;

        // Checked only now, so a caller that wants no new token may pass null for both.
        if (newTokenLength == nullptr || newTokenBuffer == nullptr)
            return -1;
        // *newTokenLength is the buffer's size on entry. Clearing first means that a failed
        // restamp leaves zeros, not old content.
        if (*newTokenLength > 0)
            std::memset(newTokenBuffer, 0, static_cast<std::size_t>(*newTokenLength));
        WipedText work;
        if (!restamp(text.data, work.data))
            return -1;
        return handle->keys->Encrypt(work.data, newTokenBuffer, newTokenLength,
                                     VQ_AGENT_KEY_CURRENT) == 1
                   ? 0
                   : -1;
    } catch (...) {
        return -1;
    }
}
