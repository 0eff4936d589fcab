/*
 * Writes and reads the item text that token creation and decoding share. AppendIdValue looks up a
 * caller attribute, applies the defaults and appends through SetCookieValue; GetValue finds items
 * through FindItem. Both sides depend on a TAB ending each item and never occurring inside one,
 * which is why SetCookieValue refuses it.
 */
#include "VqSSOTokenText.h"

#include <cstring>
#include <new>

#include "VqProtocol.h"

namespace {

constexpr char kItemEnd = '\t';

} // namespace

bool SetCookieValue(char* text, const char* name, const char* value)
{
    if (value == nullptr)
        value = "";
    return SetCookieValue(text, name, value, std::strlen(value));
}

bool SetCookieValue(char* text, const char* name, const char* value, std::size_t size)
{
    if (value == nullptr)
        value = "";
    const std::size_t valueLen = strnlen(value, size);
    // All checks come before the first write, so a refusal leaves the text as it was.
    if (std::memchr(value, kItemEnd, valueLen) != nullptr || std::strchr(name, kItemEnd) != nullptr)
        return false;
    const std::size_t used = strnlen(text, kSSOTextSize);
    const std::size_t nameLen = std::strlen(name);
    // The 1 is the item's TAB. With 4,090 characters used, a name and value of 4 together just fit
    // (4,095), and 5 are refused.
    if (used + nameLen + valueLen + 1 > kSSOTextSize - 1)
        return false;
    char* end = text + used;
    std::memcpy(end, name, nameLen);
    std::memcpy(end + nameLen, value, valueLen);
    end[nameLen + valueLen] = kItemEnd;
    end[nameLen + valueLen + 1] = 0;
    return true;
}

const char* FindAttributeValue(int64_t id, long count, const Vq_AgentApi_Attribute_s* attributes)
{
    if (attributes == nullptr)
        return nullptr;
    // With duplicate ids the first one wins, even if its value is null.
    for (long i = 0; i < count; ++i) {
        if (attributes[i].id == id)
            return attributes[i].value != nullptr ? attributes[i].value : "";
    }
    return nullptr;
}

bool AppendIdValue(int64_t id, const char* name, long count,
                   const Vq_AgentApi_Attribute_s* attributes, char* text)
{
    const char* value = FindAttributeValue(id, count, attributes);
    // Null means absent, while an attribute without a value arrives as "". So a zone that is given
    // but empty stays empty and does not become "VQ".
    if (value == nullptr) {
        if (id == VQ_ATTR_SSO_TARGET_HOST || id == VQ_ATTR_AUTH_DIR_OID)
            return true;
        value = id == VQ_ATTR_SSO_ZONE ? "VQ" : "";
    } else if (id == VQ_ATTR_CLIENT_ADDRESS && value[0] == '*') {
        // Drops a single star: "**1" becomes "*1".
        ++value;
    }
    return SetCookieValue(text, name, value);
}

const char* FindItem(const char* text, const char* name)
{
    if (name[0] == 0)
        return nullptr;
    for (const char* p = std::strstr(text, name); p != nullptr; p = std::strstr(p + 1, name)) {
        // A match inside a value is passed over: in "A=NAME=x" the character before NAME= is '=',
        // not a TAB, so the search moves on.
        if (p == text || p[-1] == kItemEnd)
            return p;
    }
    return nullptr;
}

bool GetValue(const char* text, const char* name, char* out, std::size_t size)
{
    // With no room even for a NUL only existence is reported; size - 1 below would wrap around.
    if (size == 0)
        return FindItem(text, name) != nullptr;
    std::memset(out, 0, size);
    const char* item = FindItem(text, name);
    if (item == nullptr)
        return false;
    const char* value = item + std::strlen(name);
    const char* end = std::strchr(value, kItemEnd);
    if (end == nullptr)
        return true;
    std::size_t n = static_cast<std::size_t>(end - value);
    // A longer value is cut and still returns true: with size 4, "abcdef" gives "abc".
    if (n > size - 1)
        n = size - 1;
    std::memcpy(out, value, n);
    return true;
}

bool SetSSOAttr(Vq_AgentApi_Attribute_s& entry, int64_t id, const char* text)
{
    // After a failed allocation the entry holds its id, a null value and length 0.
    std::memset(&entry, 0, sizeof entry);
    entry.id = id;
    const std::size_t n = std::strlen(text);
    entry.value = new (std::nothrow) char[n + 1];
    if (entry.value == nullptr)
        return false;
    std::memcpy(entry.value, text, n + 1);
    entry.valueLength = static_cast<int64_t>(n + 1);
    return true;
}
