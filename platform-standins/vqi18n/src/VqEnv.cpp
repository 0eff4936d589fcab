/*
 * Reads, copies and sets environment variables. CVqGetEnv keeps its own heap copy, so a later
 * change of the environment does not alter it.
 */
#include <cstdlib>
#include <cstring>

#include "VqPortable.h"

namespace {

char* copyText(const char* text)
{
    if (!text)
        return nullptr;
    size_t length = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(length));
    if (copy)
        std::memcpy(copy, text, length);
    return copy;
}

} // namespace

CVqGetEnv::CVqGetEnv(const char* name) : m_value(nullptr)
{
    set(name);
}

CVqGetEnv::~CVqGetEnv()
{
    std::free(m_value);
}

const char* CVqGetEnv::set(const char* name)
{
    // Pointers from an earlier c_str() or set() end here; use dup() for a longer life.
    std::free(m_value);
    m_value = name ? copyText(std::getenv(name)) : nullptr;
    return m_value;
}

char* CVqGetEnv::dup() const
{
    return copyText(m_value);
}

int VqSetEnv(const char* name, const char* value)
{
    // An empty value is accepted; a null one is refused.
    if (!name || !*name || !value)
        return -1;
    return ::setenv(name, value, 1) == 0 ? 0 : -1;
}

void freeDynamicBuffer(void* buffer)
{
    std::free(buffer);
}
