/*
 * Encrypts and decrypts strings with TEA under a private copy of the session key, which is taken
 * from the record at construction and wiped at destruction.
 */
#include "CryptoProviderString.h"

#include <cstring>

#include "VqSecureZero.h"
#include "VqTea.h"

CCryptoProviderString::CCryptoProviderString(CryptoProvider_Session_t& record) : m_key()
{
    SetSessionKey(record.key);
}

CCryptoProviderString::~CCryptoProviderString()
{
    VqSecureZero(m_key, sizeof m_key);
}

void CCryptoProviderString::SetSessionKey(const unsigned char* block)
{
    // A null block leaves the present key in place.
    if (block != nullptr)
        std::memcpy(m_key, block, sizeof m_key);
}

void CCryptoProviderString::Encrypt(const char* text, char* out)
{
    TEA_EncryptString(text, out, m_key);
}

void CCryptoProviderString::Decrypt(const char* text, char* out, int outSize)
{
    TEA_DecryptString(text, out, outSize, m_key);
}
