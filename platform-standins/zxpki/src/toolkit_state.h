// The toolkit's process-wide state: initialisation count, FIPS-only state,
// and the OpenSSL library context with the algorithms fetched from it.
#ifndef ZXPKI_STANDIN_TOOLKIT_STATE_H
#define ZXPKI_STANDIN_TOOLKIT_STATE_H

#include <openssl/evp.h>
#include <openssl/types.h>

namespace zxstandin {

struct Algorithms {
    OSSL_LIB_CTX* libctx = nullptr;
    EVP_MD* md5 = nullptr;
    EVP_MD* sha1 = nullptr;
    EVP_MD* sha256 = nullptr;
    EVP_MAC* hmac = nullptr;
    EVP_CIPHER* aes128_cbc = nullptr;
    EVP_CIPHER* aes128_ecb = nullptr;
    EVP_CIPHER* rc2_cbc = nullptr;
    EVP_CIPHER* rc2_ecb = nullptr;
    EVP_CIPHER* des3_cbc = nullptr;
    EVP_CIPHER* des3_ecb = nullptr;
    EVP_CIPHER* rc4 = nullptr;
};

// Counts one initialisation; the first one builds the library context.
// All initialisations must agree on fipsOnly (0 or 1).
int toolkit_initialise(int fipsOnly);
// Ends one initialisation: 0, or -1 when none is left.
int toolkit_terminate();
bool toolkit_initialised();
// LUMIQEX_LIB_FIPS_ONLY or LUMIQEX_LIB_NORMAL.
int toolkit_mode();
// The algorithms; valid once the toolkit was initialised and until the
// library is unloaded (objects made earlier stay usable after termination).
const Algorithms& algorithms();

// The digest of a toolkit algorithm number, or null.
const EVP_MD* digest_for(int algorithm);

} // namespace zxstandin

#endif
