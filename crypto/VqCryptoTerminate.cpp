#include "VqHostKey.h"
#include "lumiqex_ops.h"

int VqCryptoTerminate(void)
{
    // The toolkit's terminator reads further arguments it never uses; pass
    // them explicitly rather than leave them unset.
    if (lumiqex_lib_term(LUMIQEX_INTERFACE_VERSION, nullptr, nullptr, nullptr, nullptr, nullptr) == 0)
        return 0;
    lumiqex_error_clear(LUMIQEX_INTERFACE_VERSION);
    return 1;
}
