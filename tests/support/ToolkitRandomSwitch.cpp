#include "ToolkitRandomSwitch.h"

#include <atomic>

#include "lumiqex_ops.h"

namespace {
std::atomic<bool> g_randomFails{false};
}

void SetToolkitRandomFails(bool fails)
{
    g_randomFails = fails;
}

extern "C" int __real_lumiqex_random_data(int version, void* buffer, int length);

extern "C" int __wrap_lumiqex_random_data(int version, void* buffer, int length)
{
    if (g_randomFails)
        return LUMIQEX_ERR_CRYPTO;
    return __real_lumiqex_random_data(version, buffer, length);
}
