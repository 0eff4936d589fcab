// Random data from the library context's generator.
#include <cmath>

#include <openssl/rand.h>

#include "call_guard.h"
#include "standin_ops.h"
#include "toolkit_state.h"

namespace zxstandin {

int random_data(int version, void* buffer, int length)
{
    if (int refused = check_call(version))
        return refused;
    if (length < 0 || (buffer == nullptr && length > 0))
        return fail(LUMIQEX_ERR_ARGUMENT);
    if (length == 0)
        return 0;
    OpensslErrorScope errors;
    if (RAND_bytes_ex(algorithms().libctx, static_cast<unsigned char*>(buffer),
                      static_cast<size_t>(length), 0) != 1)
        return fail(LUMIQEX_ERR_CRYPTO);
    return 0;
}

// The seed is mixed in as additional input to a reseed that also draws fresh
// system entropy, so a poor seed can never weaken the generator; the entropy
// estimate is therefore not needed.
void random_seed(int version, const void* seed, int length, double entropy)
{
    if (check_call(version) != 0 || seed == nullptr || length <= 0 || !std::isfinite(entropy))
        return;
    OpensslErrorScope errors;
    EVP_RAND_CTX* primary = RAND_get0_primary(algorithms().libctx);
    if (primary != nullptr)
        EVP_RAND_reseed(primary, 0, nullptr, 0, static_cast<const unsigned char*>(seed),
                        static_cast<size_t>(length));
}

} // namespace zxstandin
