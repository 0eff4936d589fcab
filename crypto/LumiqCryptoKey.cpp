/*
 * Holds one toolkit key that is set once, from given bytes or from random ones, and hands out its
 * value or a digest of it if it was marked exportable. SetKey and GenerateKey both go through
 * Import, which checks the length for the type and builds the toolkit key; m_set is raised only
 * after that succeeds, and the reading methods refuse until then. Values read back pass through a
 * short-lived exported copy that is wiped before it is freed.
 */
#include <cstring>

#include "KivLock.h"
#include "LumiqCryptoProvider.h"
#include "LumiqObjectSupport.h"
#include "VqDigest.h"
#include "VqSecureZero.h"
#include "VqToolkitCipher.h"

namespace {

constexpr int kNoFixedLength = -1;
// Must cover the largest fixed length in rawLength, since GenerateKey draws that many bytes into a
// stack array of this size.
constexpr int kLongestRawKey = 24;

// The raw value length of each key type; PKCS#8 keys have none.
int rawLength(int type)
{
    switch (type) {
    case CRYPTO_KEY_RC2:
    case CRYPTO_KEY_3DES:
        return 24;
    case CRYPTO_KEY_RC4:
    case CRYPTO_KEY_AES128:
        return 16;
    default:
        return kNoFixedLength;
    }
}

// The digest the key's value is hashed with, or 0 for an unknown hash.
int digestSize(CryptoHash_t hash)
{
    switch (hash) {
    case CRYPTO_HASH_SHA1:
        return VQ_SHA1_DIGEST_SIZE;
    case CRYPTO_HASH_MD5:
        return VQ_MD5_DIGEST_SIZE;
    case CRYPTO_HASH_SHA256:
        return VQ_SHA256_DIGEST_SIZE;
    }
    return 0;
}

// A result of 0 means success. out must have room for digestSize(hash) bytes, which GetKeyDigest
// checks first.
int digestOf(CryptoHash_t hash, const unsigned char* data, int length, unsigned char* out)
{
    switch (hash) {
    case CRYPTO_HASH_SHA1:
        return SHA1MakeDigest(data, length, reinterpret_cast<char*>(out));
    case CRYPTO_HASH_MD5:
        return MD5MakeDigest(data, length, out);
    case CRYPTO_HASH_SHA256:
        return SHA256MakeDigest(data, length, out);
    }
    return -1;
}

// The key's value as the toolkit exports it, wiped and released at the end.
class ExportedValue {
public:
    // A null key counts as a failed export with length -1, and the toolkit's error is cleared so
    // that it does not linger.
    explicit ExportedValue(const lumiqex_key* key)
        : m_length(key != nullptr ? lumiqex_key_export(LUMIQEX_INTERFACE_VERSION, key, &m_value) : -1)
    {
        if (m_length < 0)
            lumiqex_error_clear(LUMIQEX_INTERFACE_VERSION);
    }
    ~ExportedValue()
    {
        if (m_value != nullptr && m_length > 0)
            VqSecureZero(m_value, static_cast<std::size_t>(m_length));
        lumiqex_mem_free(LUMIQEX_INTERFACE_VERSION, m_value);
    }
    // A copy would free the same buffer a second time.
    ExportedValue(const ExportedValue&) = delete;
    ExportedValue& operator=(const ExportedValue&) = delete;

    // An empty value may come with a null pointer; a positive length may not.
    bool ok() const { return m_length >= 0 && (m_value != nullptr || m_length == 0); }
    const unsigned char* data() const { return m_value; }
    int length() const { return m_length; }

private:
    // Declared before m_length because the initialiser of m_length stores the pointer here. In the
    // other order the default null would be written afterwards and lose the buffer.
    unsigned char* m_value = nullptr;
    int m_length;
};

void emptyItem(DataItem_t* item)
{
    if (item->data != nullptr)
        std::memset(item->data, 0, item->size);
    item->size = 0;
}

}  // namespace

CLUMIQCryptoKey::~CLUMIQCryptoKey()
{
    VqReleaseKey(m_key);
}

CryptoError_t CLUMIQCryptoKey::Init(CryptoKeyType_t type, CCryptoToken* token)
{
    m_type = type;
    m_token = token;
    return IsSupportedKeyType(type) ? CRYPTO_SUCCESS : CRYPTO_ERR_UNSUPPORTED_TYPE;
}

bool CLUMIQCryptoKey::IsSupportedKeyType(CryptoKeyType_t type)
{
    return type == CRYPTO_KEY_RC2 || type == CRYPTO_KEY_RC4 || type == CRYPTO_KEY_3DES;
}

CryptoError_t CLUMIQCryptoKey::Import(const unsigned char* raw, uint32_t length)
{
    const int expected = rawLength(m_type);
    // PKCS#8 has no fixed length either, so it is handled before the test that turns other such
    // types away.
    if (m_type == CRYPTO_KEY_PKCS8) {
        if (length == 0 || length > INT_MAX)
            return CRYPTO_ERR_BAD_ARGUMENT;
    } else if (expected == kNoFixedLength) {
        return CRYPTO_ERR_UNSUPPORTED_TYPE;
    } else if (length != static_cast<uint32_t>(expected)) {
        return CRYPTO_ERR_BAD_ARGUMENT;
    }

    // The old key is dropped only after the length has passed, so a wrong length leaves m_key as
    // it was.
    VqReleaseKey(m_key);
    int rc = 0;
    switch (m_type) {
    case CRYPTO_KEY_RC2:
        rc = VqImportRc2Key(raw, expected, 8 * expected, &m_key);
        break;
    case CRYPTO_KEY_RC4:
        rc = VqImportRc4Key(raw, expected, &m_key);
        break;
    case CRYPTO_KEY_3DES:
        rc = VqImportDes3Key(raw, &m_key);
        break;
    case CRYPTO_KEY_AES128:
        rc = VqImportAes128Key(raw, &m_key);
        break;
    default:
        rc = VqImportP8PrivateKey(raw, static_cast<int>(length), &m_key);
        break;
    }
    return rc < 0 ? CRYPTO_ERR_UNAVAILABLE : CRYPTO_SUCCESS;
}

CryptoError_t CLUMIQCryptoKey::SetKey(DataItem_t* item, bool exportable)
{
    if (!VqToolkitReady())
        return CRYPTO_ERR_UNAVAILABLE;
    if (m_set)
        return CRYPTO_ERR_ALREADY;
    if (item == nullptr || item->data == nullptr)
        return CRYPTO_ERR_BAD_ARGUMENT;
    const CryptoError_t rc = Import(item->data, item->size);
    if (rc != CRYPTO_SUCCESS)
        return rc;
    m_set = true;
    m_exportable = exportable;
    return CRYPTO_SUCCESS;
}

CryptoError_t CLUMIQCryptoKey::GenerateKey(bool exportable)
{
    if (!VqToolkitReady())
        return CRYPTO_ERR_UNAVAILABLE;
    if (m_set)
        return CRYPTO_ERR_ALREADY;
    const int length = rawLength(m_type);
    if (length == kNoFixedLength)
        return CRYPTO_ERR_UNSUPPORTED_TYPE;

    // The lock belongs to the provider, so keys sharing one provider draw and import one at a
    // time; a key without a provider takes no lock. Nothing between Lock and Unlock may return
    // early, or the lock would stay held.
    KivLock* lock = m_provider != nullptr ? &m_provider->m_keyGenerationLock : nullptr;
    if (lock != nullptr)
        lock->Lock();
    unsigned char raw[kLongestRawKey];
    CryptoError_t rc = VqRandomBytes(raw, length) < 0 ? CRYPTO_ERR_TOOLKIT_CALL
                                                      : Import(raw, static_cast<uint32_t>(length));
    VqSecureZero(raw, sizeof raw);
    if (lock != nullptr)
        lock->Unlock();
    if (rc != CRYPTO_SUCCESS)
        return rc;
    m_set = true;
    m_exportable = exportable;
    return CRYPTO_SUCCESS;
}

CryptoError_t CLUMIQCryptoKey::GetKey(DataItem_t* item)
{
    if (!VqToolkitReady())
        return CRYPTO_ERR_UNAVAILABLE;
    if (!m_set)
        return CRYPTO_ERR_NOT_INITIALISED;
    if (!m_exportable)
        return CRYPTO_ERR_NOT_EXPORTABLE;
    if (item == nullptr || item->data == nullptr)
        return CRYPTO_ERR_BAD_ARGUMENT;
    const int length = rawLength(m_type);
    if (length == kNoFixedLength)
        return CRYPTO_ERR_UNSUPPORTED_TYPE;
    ExportedValue value(m_key);
    if (!value.ok())
        return CRYPTO_ERR_TOOLKIT_CALL;
    // item->size is the room on entry and the key length on return: an RC2 key needs at least 24.
    // A longer exported value is cut to its first length bytes.
    if (value.length() < length || item->size < static_cast<uint32_t>(length))
        return CRYPTO_ERR_BAD_ARGUMENT;
    std::memcpy(item->data, value.data(), static_cast<std::size_t>(length));
    item->size = static_cast<uint32_t>(length);
    return CRYPTO_SUCCESS;
}

CryptoError_t CLUMIQCryptoKey::GetKeyDigest(CryptoHash_t hash, DataItem_t* item)
{
    if (!VqToolkitReady())
        return CRYPTO_ERR_UNAVAILABLE;
    if (!m_set)
        return CRYPTO_ERR_NOT_INITIALISED;
    if (item == nullptr || item->data == nullptr)
        return CRYPTO_ERR_BUFFER_TOO_SMALL;
    // From here on a failure goes through emptyItem, which zeroes the caller's buffer over its
    // given size and reports length 0; the returns above leave it untouched.
    CryptoError_t rc = CRYPTO_SUCCESS;
    const int size = digestSize(hash);
    if (!m_exportable) {
        rc = CRYPTO_ERR_NOT_EXPORTABLE;
    } else if (size == 0) {
        rc = CRYPTO_ERR_UNSUPPORTED_TYPE;
    } else if (item->size < static_cast<uint32_t>(size)) {
        rc = CRYPTO_ERR_BUFFER_TOO_SMALL;
    } else {
        ExportedValue value(m_key);
        // The whole exported value is hashed and no fixed length is needed, so this also serves
        // PKCS#8 keys, which GetKey refuses.
        if (!value.ok() || digestOf(hash, value.data(), value.length(), item->data) != 0)
            rc = CRYPTO_ERR_TOOLKIT_CALL;
    }
    if (rc != CRYPTO_SUCCESS) {
        emptyItem(item);
        return rc;
    }
    item->size = static_cast<uint32_t>(size);
    return CRYPTO_SUCCESS;
}

CryptoError_t CLUMIQCryptoKey::LoadTokenKey(char* /*label*/)
{
    return CRYPTO_ERR_UNSUPPORTED_TYPE;
}

// Refuses without touching the key, so a key once set stays until the object is destroyed.
CryptoError_t CLUMIQCryptoKey::Clear()
{
    return CRYPTO_ERR_NOT_SUPPORTED;
}
