/*
 * Finds the first place where the pattern occurs in the text, ignoring ASCII case; an empty
 * pattern finds nothing.
 */
#include <cstring>

#include "VqAgentApiConfig.h"
#include "VqTextCursor.h"

const char* vq_stristr(const char* text, const char* pattern)
{
    if (!text || !pattern || !*pattern)
        return nullptr;
    const std::size_t length = std::strlen(pattern);
    for (const char* p = text; *p; ++p)
        if (VqTextSpan(p, strnlen(p, length)).EqualsIgnoreCase(pattern))
            return p;
    return nullptr;
}
