// Key generators and the raw and private keys they import.
#include <cstring>
#include <new>

#include <openssl/x509.h>

#include "call_guard.h"
#include "standin_ops.h"
#include "toolkit_memory.h"
#include "toolkit_objects.h"
#include "toolkit_state.h"

namespace zxstandin {
namespace {

constexpr int kAes128KeyBytes = 16;
// Triple DES has one accepted length, while the other byte limits here are upper bounds.
constexpr int kDes3KeyBytes = 24;
constexpr int kRc2MaxKeyBytes = 128;
// 1024 bits is the same size as the 128-byte RC2 limit, so a key's own length can reach this cap
// but not pass it.
constexpr int kRc2MaxEffectiveBits = 1024;
constexpr int kRc4MaxKeyBytes = 256;
// One mebibyte expressed in bits. The bound also keeps the rounding sum in bytes_taken far from
// int overflow.
constexpr int kHmacMaxKeyBits = 8 * 1024 * 1024;

// The byte count an import of length bytes takes for kind, or -1 when the
// length does not fit the kind.
int bytes_taken(KeyKind kind, const lumiqex_keygen& keygen, int length)
{
    switch (kind) {
    case KeyKind::Aes128:
        return length >= 1 && length <= kAes128KeyBytes ? length : -1;
    case KeyKind::Rc2:
        return length >= 1 && length <= kRc2MaxKeyBytes ? length : -1;
    case KeyKind::Rc4:
        return length >= 1 && length <= kRc4MaxKeyBytes ? length : -1;
    case KeyKind::Des3:
        return length == kDes3KeyBytes ? length : -1;
    case KeyKind::Hmac: {
        // A negative setting means no length was chosen: all of the input is the key, and an empty
        // input is accepted.
        if (keygen.hmac_bits < 0)
            return length;
        // Bits round up to whole bytes: 160 bits need 20 bytes and 161 bits need 21. Longer input
        // is cut to its leading bytes, shorter input is refused, and a setting of 0 takes no bytes
        // at all.
        int needed = (keygen.hmac_bits + 7) / 8;
        return length >= needed ? needed : -1;
    }
    // PKCS#8 keys have their own import function, so this kind has no raw length and ends at -1.
    case KeyKind::PrivateKey:
        break;
    }
    return -1;
}

// Shared body of the five raw imports. The kind picks the length rule, the padding and whether an
// RC2 strength is stored; the new key reaches the caller only after every step has succeeded.
int import_raw(int version, lumiqex_keygen* keygen, const unsigned char* raw, int length,
               lumiqex_key** key, KeyKind kind)
{
    // Cleared before any check, so a refused call leaves null and not a stale pointer.
    if (key != nullptr)
        *key = nullptr;
    if (int refused = check_call(version))
        return refused;
    // A null raw pointer passes with length 0, but bytes_taken then lets only an HMAC key be
    // empty.
    if (keygen == nullptr || key == nullptr || length < 0 || (raw == nullptr && length > 0))
        return fail(LUMIQEX_ERR_ARGUMENT);
    int taken = bytes_taken(kind, *keygen, length);
    if (taken < 0)
        return fail(LUMIQEX_ERR_ARGUMENT);
    auto* made = new (std::nothrow) lumiqex_key_s;
    if (made == nullptr)
        return fail(LUMIQEX_ERR_NO_MEMORY);
    made->kind = kind;
    // A short AES-128 key is zero-filled to its full length.
    std::size_t padded = kind == KeyKind::Aes128 ? kAes128KeyBytes : 0;
    // The bytes are copied, so the caller keeps ownership of raw. A 5-byte AES key becomes 16
    // bytes, the last 11 of them zero; with padded at 0 the other kinds keep the size taken.
    if (!made->value.assign(raw, static_cast<std::size_t>(taken), padded)) {
        delete made;
        return fail(LUMIQEX_ERR_NO_MEMORY);
    }
    if (kind == KeyKind::Rc2) {
        // Without a keygen setting a 16-byte key gets 128 effective bits; with a setting of 40 the
        // same key gets 40. The value is fixed here, so changing the keygen later does not affect
        // this key.
        int ownBits = taken * 8 < kRc2MaxEffectiveBits ? taken * 8 : kRc2MaxEffectiveBits;
        made->rc2_effective_bits =
            keygen->rc2_effective_bits > 0 ? keygen->rc2_effective_bits : ownBits;
    }
    *key = made;
    return 0;
}

} // namespace

int create_keygen(int version, lumiqex_keygen** keygen)
{
    if (keygen != nullptr)
        *keygen = nullptr;
    if (int refused = check_call(version))
        return refused;
    if (keygen == nullptr)
        return fail(LUMIQEX_ERR_ARGUMENT);
    *keygen = new (std::nothrow) lumiqex_keygen_s;
    return *keygen != nullptr ? 0 : fail(LUMIQEX_ERR_NO_MEMORY);
}

// Ignores the version and the initialisation state, so clean-up also works after termination. Null
// is accepted.
void keygen_release(int /*version*/, lumiqex_keygen* keygen)
{
    delete keygen;
}

int keygen_rc2_set_effective_keylen(int version, lumiqex_keygen* keygen, int bits)
{
    if (int refused = check_call(version))
        return refused;
    // 0 is refused although it is the field's default, so once a strength is set this keygen
    // cannot return to using the key's own length.
    if (keygen == nullptr || bits < 1 || bits > kRc2MaxEffectiveBits)
        return fail(LUMIQEX_ERR_ARGUMENT);
    keygen->rc2_effective_bits = bits;
    return 0;
}

int keygen_hmac_set_keylen(int version, lumiqex_keygen* keygen, int bits)
{
    if (int refused = check_call(version))
        return refused;
    // Unlike the RC2 setter this one accepts 0, which makes later HMAC imports take an empty key.
    // The default of -1 cannot be set again.
    if (keygen == nullptr || bits < 0 || bits > kHmacMaxKeyBits)
        return fail(LUMIQEX_ERR_ARGUMENT);
    keygen->hmac_bits = bits;
    return 0;
}

int keygen_imp_aes_128_key(int version, lumiqex_keygen* keygen, const unsigned char* raw,
                           int length, lumiqex_key** key)
{
    return import_raw(version, keygen, raw, length, key, KeyKind::Aes128);
}

int keygen_import_rc2_key(int version, lumiqex_keygen* keygen, const unsigned char* raw, int length,
                          lumiqex_key** key)
{
    return import_raw(version, keygen, raw, length, key, KeyKind::Rc2);
}

int keygen_import_rc4_key(int version, lumiqex_keygen* keygen, const unsigned char* raw, int length,
                          lumiqex_key** key)
{
    return import_raw(version, keygen, raw, length, key, KeyKind::Rc4);
}

int keygen_import_des3_key(int version, lumiqex_keygen* keygen, const unsigned char* raw,
                           int length, lumiqex_key** key)
{
    return import_raw(version, keygen, raw, length, key, KeyKind::Des3);
}

int keygen_import_hmac_key(int version, lumiqex_keygen* keygen, const unsigned char* raw,
                           int length, lumiqex_key** key)
{
    return import_raw(version, keygen, raw, length, key, KeyKind::Hmac);
}

int keygen_imp_p8_priv_key(int version, lumiqex_keygen* keygen, const unsigned char* data,
                           int length, int format, lumiqex_key** key)
{
    if (key != nullptr)
        *key = nullptr;
    if (int refused = check_call(version))
        return refused;
    if (keygen == nullptr || key == nullptr || data == nullptr || length <= 0)
        return fail(LUMIQEX_ERR_ARGUMENT);
    if (format != LUMIQEX_KEYFMT_P8_DER)
        return fail(LUMIQEX_ERR_UNSUPPORTED);
    OpensslErrorScope errors;
    // The decoder advances the pointer it is given, so a copy is passed; data is still needed for
    // the length check and for the stored bytes.
    const unsigned char* cursor = data;
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, length);
    if (info == nullptr)
        return fail(LUMIQEX_ERR_BAD_DATA);
    // The whole buffer must be the one structure.
    bool whole = cursor - data == length;
    // The key is created in the toolkit's own library context, the one sign_init later uses. It
    // does not depend on info, which is freed next on both outcomes.
    EVP_PKEY* pkey = whole ? EVP_PKCS82PKEY_ex(info, algorithms().libctx, nullptr) : nullptr;
    PKCS8_PRIV_KEY_INFO_free(info);
    if (pkey == nullptr)
        return fail(LUMIQEX_ERR_BAD_DATA);
    auto* made = new (std::nothrow) lumiqex_key_s;
    // Until the assignment below, pkey belongs to this function and made->pkey is null, so the
    // failure path frees each of them once.
    if (made == nullptr || !made->value.assign(data, static_cast<std::size_t>(length))) {
        delete made;
        EVP_PKEY_free(pkey);
        return fail(LUMIQEX_ERR_NO_MEMORY);
    }
    made->kind = KeyKind::PrivateKey;
    // From here the key object owns pkey and its destructor frees it.
    made->pkey = pkey;
    *key = made;
    return 0;
}

int key_export(int version, const lumiqex_key* key, unsigned char** value)
{
    if (value != nullptr)
        *value = nullptr;
    if (int refused = check_call(version))
        return refused;
    if (key == nullptr || value == nullptr)
        return fail(LUMIQEX_ERR_ARGUMENT);
    // A short AES key is exported in its padded 16-byte form, and a private key as the DER bytes
    // that were imported.
    std::size_t size = key->value.size();
    auto* copy = static_cast<unsigned char*>(toolkit_alloc(size));
    if (copy == nullptr)
        return fail(LUMIQEX_ERR_NO_MEMORY);
    // An empty key still yields a non-null buffer, with a result of 0; its null data pointer must
    // not reach memcpy.
    if (size > 0)
        std::memcpy(copy, key->value.data(), size);
    *value = copy;
    return static_cast<int>(size);
}

void key_release(int /*version*/, lumiqex_key* key)
{
    delete key;
}

} // namespace zxstandin
