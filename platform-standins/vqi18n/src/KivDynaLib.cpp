#include "KivDynaLib.h"

#include <string>

#include <dlfcn.h>

KivDynaLib::KivDynaLib(const char* baseName, int /*flags*/) : m_handle(nullptr)
{
    if (!baseName || !*baseName)
        return;
    /* Only a base name is accepted: a path would let the caller's text
       choose an arbitrary object outside the library search. */
    std::string name(baseName);
    if (name.find('/') != std::string::npos)
        return;
    std::string file = "lib" + name + ".so";
    m_handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

KivDynaLib::~KivDynaLib()
{
    if (m_handle)
        ::dlclose(m_handle);
}

void* KivDynaLib::GetFunctionAddress(const char* symbol) const
{
    if (!m_handle || !symbol)
        return nullptr;
    return ::dlsym(m_handle, symbol);
}
