#include "call_guard.h"

#include "lumiqex_ops.h"
#include "toolkit_state.h"

namespace zxstandin {
namespace {
// Static TLS: the toolkit is dlopen'ed, and LeakSanitizer (GCC 12 on glibc
// 2.36) can crash walking a dlopen'ed library's dynamic TLS at exit.
__attribute__((tls_model("initial-exec"))) thread_local int t_lastError = 0;
} // namespace

int fail(int code)
{
    t_lastError = code;
    return code;
}

void clear_last_error()
{
    t_lastError = 0;
}

int last_error()
{
    return t_lastError;
}

int check_call(int version)
{
    if (version != LUMIQEX_INTERFACE_VERSION)
        return fail(LUMIQEX_ERR_VERSION);
    if (!toolkit_initialised())
        return fail(LUMIQEX_ERR_NOT_INITIALISED);
    return 0;
}

bool bad_input(const void* data, int length)
{
    return length < 0 || (data == nullptr && length > 0);
}

} // namespace zxstandin
