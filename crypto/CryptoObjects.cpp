/*
 * Holds the out-of-line destructors of the crypto object classes and two small shared methods: one
 * turns random bytes into an int of 0 or more, the other records a token.
 */
#include "CryptoObjects.h"

#include <cstring>

CCryptoExc::~CCryptoExc() = default;
CCryptoObject::~CCryptoObject() = default;
CCryptoKey::~CCryptoKey() = default;
CCryptoCipher::~CCryptoCipher() = default;
CCryptoHash::~CCryptoHash() = default;
CCryptoRandom::~CCryptoRandom() = default;
CCryptoProvider::~CCryptoProvider() = default;
CCryptoToken::~CCryptoToken() = default;
CCryptoTokenObject::~CCryptoTokenObject() = default;

CryptoError_t CCryptoRandom::GetRandomInt(int* out)
{
    if (out == nullptr)
        return CRYPTO_ERR_BAD_ARGUMENT;
    unsigned char bytes[sizeof(int)] = {};
    DataItem_t item = {bytes, sizeof bytes};
    const CryptoError_t rc = GetRandomBytes(&item);
    if (rc != CRYPTO_SUCCESS)
        return rc;
    // A failed draw has returned by now with *out untouched. Below, ~value maps -1 to 0 and
    // INT_MIN to INT_MAX, where negating INT_MIN would overflow.
    int value = 0;
    std::memcpy(&value, bytes, sizeof value);
    // Callers use the value as a count or an index: never negative.
    *out = value < 0 ? ~value : value;
    return CRYPTO_SUCCESS;
}

CryptoError_t CCryptoTokenObject::Init(CCryptoToken* token)
{
    m_token = token;
    return CRYPTO_SUCCESS;
}
