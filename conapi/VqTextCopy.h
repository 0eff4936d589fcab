#ifndef VQ_TEXT_COPY_H
#define VQ_TEXT_COPY_H

#include <cstring>

/* An owned copy (new[]) of a setting's text; null for a null or empty one,
   which the settings treat as none. */
inline char* VqCopySettingText(const char* text)
{
    if (!text || !*text)
        return nullptr;
    const size_t length = std::strlen(text) + 1;
    char* copy = new char[length];
    std::memcpy(copy, text, length);
    return copy;
}

#endif
