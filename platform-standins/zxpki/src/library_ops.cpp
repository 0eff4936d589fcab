// Initialisation, termination, the error state and toolkit buffers.
#include "call_guard.h"
#include "standin_ops.h"
#include "toolkit_memory.h"
#include "toolkit_state.h"

namespace zxstandin {

// The path names where the caller found the toolkit; the toolkit needs
// nothing from it. In its FIPS-only state the toolkit records the state and
// serves the same algorithms: which of them a FIPS-only caller may use is the
// caller's rule.
int lib_init_2(int version, int fipsOnly, const char* /*path*/)
{
    if (version != LUMIQEX_INTERFACE_VERSION)
        return fail(LUMIQEX_ERR_VERSION);
    if (fipsOnly != LUMIQEX_LIB_NORMAL && fipsOnly != LUMIQEX_LIB_FIPS_ONLY)
        return fail(LUMIQEX_ERR_ARGUMENT);
    int result = toolkit_initialise(fipsOnly);
    return result == 0 ? 0 : fail(result);
}

int lib_term(int version, ...)
{
    if (version != LUMIQEX_INTERFACE_VERSION)
        return fail(LUMIQEX_ERR_VERSION);
    int result = toolkit_terminate();
    return result == 0 ? 0 : fail(result);
}

int lib_get_mode(int version)
{
    if (int refused = check_call(version))
        return refused;
    return toolkit_mode();
}

int error_clear(int version)
{
    if (version != LUMIQEX_INTERFACE_VERSION)
        return fail(LUMIQEX_ERR_VERSION);
    clear_last_error();
    return 0;
}

int error_code(int version)
{
    if (version != LUMIQEX_INTERFACE_VERSION)
        return LUMIQEX_ERR_VERSION;
    return last_error();
}

// Releasing never depends on the version or the state: a buffer handed out
// is always given back.
void mem_free(int /*version*/, void* buffer)
{
    toolkit_free(buffer);
}

} // namespace zxstandin
