/*
 * Computes SHA-1, MD5 and SHA-256 digests through one toolkit context per object. After Init
 * chooses the type, DigestInit opens the context, DigestUpdate and DigestKey feed it, and
 * DigestFinal writes the result and closes it. DigestUpdate opens the context itself when needed,
 * so DigestInit is optional and Digest is just an update followed by a final.
 */
#include "LumiqCryptoProvider.h"
#include "LumiqObjectSupport.h"
#include "VqDigest.h"
#include "VqSecureZero.h"

namespace {

constexpr int kLongestKeyValue = 32;

int algorithmOf(int type)
{
    switch (type) {
    case CRYPTO_HASH_SHA1:
        return LUMIQEX_ALG_SHA1;
    case CRYPTO_HASH_MD5:
        return LUMIQEX_ALG_MD5;
    default:
        // DigestInit refuses unsupported types before asking, so only SHA-256 arrives here.
        return LUMIQEX_ALG_SHA256;
    }
}

uint32_t sizeOf(int type)
{
    switch (type) {
    case CRYPTO_HASH_SHA1:
        return VQ_SHA1_DIGEST_SIZE;
    case CRYPTO_HASH_MD5:
        return VQ_MD5_DIGEST_SIZE;
    default:
        return VQ_SHA256_DIGEST_SIZE;
    }
}

}  // namespace

CLUMIQCryptoHash::~CLUMIQCryptoHash()
{
    Close();
}

void CLUMIQCryptoHash::Close()
{
    lumiqex_digest_release(LUMIQEX_INTERFACE_VERSION, m_ctx);
    m_ctx = nullptr;
    m_active = false;
}

CryptoError_t CLUMIQCryptoHash::Init(CryptoHash_t type, CCryptoToken* token)
{
    m_type = type;
    m_token = token;
    return IsSupportedType(type) ? CRYPTO_SUCCESS : CRYPTO_ERR_UNSUPPORTED_TYPE;
}

bool CLUMIQCryptoHash::IsSupportedType(CryptoHash_t type)
{
    return type == CRYPTO_HASH_SHA1 || type == CRYPTO_HASH_MD5 || type == CRYPTO_HASH_SHA256;
}

CryptoError_t CLUMIQCryptoHash::DigestInit()
{
    if (!VqToolkitReady())
        return CRYPTO_ERR_UNAVAILABLE;
    // An open digest is kept with the data fed so far; calling this again does not restart it.
    if (m_active)
        return CRYPTO_SUCCESS;
    if (!IsSupportedType(static_cast<CryptoHash_t>(m_type)))
        return CRYPTO_ERR_NOT_INITIALISED;
    if (lumiqex_digest_init(LUMIQEX_INTERFACE_VERSION, algorithmOf(m_type), &m_ctx) < 0 ||
        m_ctx == nullptr) {
        Close();
        return VqToolkitCallFailed();
    }
    m_active = true;
    return CRYPTO_SUCCESS;
}

CryptoError_t CLUMIQCryptoHash::DigestUpdate(DataItem_t* item)
{
    if (!VqUsableItem(item))
        return CRYPTO_ERR_BAD_ARGUMENT;
    const CryptoError_t rc = DigestInit();
    if (rc != CRYPTO_SUCCESS)
        return rc;
    // The digest has been opened by now, so empty input still lets DigestFinal produce a result.
    if (item->size == 0)
        return CRYPTO_SUCCESS;
    if (lumiqex_digest_update(LUMIQEX_INTERFACE_VERSION, m_ctx, item->data,
                              static_cast<int>(item->size)) < 0)
        return VqToolkitCallFailed();
    return CRYPTO_SUCCESS;
}

CryptoError_t CLUMIQCryptoHash::DigestKey(CCryptoKey* key)
{
    if (!VqToolkitReady())
        return CRYPTO_ERR_UNAVAILABLE;
    if (key == nullptr || key->m_providerKind != m_providerKind)
        return CRYPTO_ERR_BAD_ARGUMENT;
    unsigned char value[kLongestKeyValue];
    // GetKey takes this size as the room and replaces it with the key's length, such as 24 for
    // 3DES. It refuses a key that is not exportable, and then nothing is hashed.
    DataItem_t item = {value, sizeof value};
    CryptoError_t rc = key->GetKey(&item);
    if (rc == CRYPTO_SUCCESS)
        rc = DigestUpdate(&item);
    // Reached on success and failure alike, so the key's bytes do not stay on the stack.
    VqSecureZero(value, sizeof value);
    return rc;
}

CryptoError_t CLUMIQCryptoHash::DigestFinal(DataItem_t* item)
{
    if (!VqToolkitReady())
        return CRYPTO_ERR_UNAVAILABLE;
    if (!m_active)
        return CRYPTO_ERR_NOT_INITIALISED;
    if (item == nullptr || item->data == nullptr)
        return CRYPTO_ERR_BAD_ARGUMENT;
    const uint32_t size = sizeOf(m_type);
    // A SHA-1 digest needs 20 bytes, so room for 16 is refused. The context stays open, and a
    // later DigestFinal with enough room can still finish.
    if (item->size < size) {
        item->size = 0;
        return CRYPTO_ERR_BUFFER_TOO_SMALL;
    }
    const int written =
        lumiqex_digest_final(LUMIQEX_INTERFACE_VERSION, m_ctx, item->data, static_cast<int>(size));
    Close();
    if (written < 0) {
        item->size = 0;
        return VqToolkitCallFailed();
    }
    item->size = static_cast<uint32_t>(written);
    return CRYPTO_SUCCESS;
}

CryptoError_t CLUMIQCryptoHash::Digest(DataItem_t* in, DataItem_t* out)
{
    const CryptoError_t rc = DigestUpdate(in);
    if (rc != CRYPTO_SUCCESS) {
        if (out != nullptr)
            out->size = 0;
        return rc;
    }
    return DigestFinal(out);
}
