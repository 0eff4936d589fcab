#ifndef VQ_STORED_SECRET_FORMS_H
#define VQ_STORED_SECRET_FORMS_H

// The protected forms of a stored shared secret ("{RC2}" and "{AES}" under
// the host's agent value), made and read back the way a host's set-up tool
// or another writer of the file does, apart from the library's own store.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "AesKeyWrapper.h"
#include "RC2CryptoProviderString.h"
#include "VqUniqueBits.h"

inline CryptoProvider_Session_t VqTestAgentValue()
{
    RC2LoadUniqueBits();
    CryptoProvider_Session_t record = {};
    CRC2CryptoProviderString::GetAgentValue(&record);
    return record;
}

/* "{RC2}" (or the tag given, such as "{rc2}") and the RC2 string form. */
inline std::string VqStoreRC2(const std::string& secret, const char* tag = "{RC2}")
{
    CryptoProvider_Session_t record = VqTestAgentValue();
    CRC2CryptoProviderString cipher(record);
    std::vector<char> out(CRC2CryptoProviderString::GetLength(static_cast<int>(secret.size())));
    EXPECT_TRUE(cipher.Encrypt(secret.c_str(), out.data(), static_cast<uint32_t>(secret.size())));
    return tag + std::string(out.data());
}

/* "{AES}" and the key-wrap text (larger salt rule) under the first 16 bytes
   of the agent value. */
inline std::string VqStoreAES(const std::string& secret)
{
    CryptoProvider_Session_t record = VqTestAgentValue();
    CAesKeyWrapper wrapper;
    EXPECT_EQ(wrapper.SetWrappingKey(record.key, 16), 0);
    const int n = static_cast<int>(secret.size());
    std::vector<char> out(CAesKeyWrapper::WrapAsciiResultSize(n, true));
    const unsigned char* data = reinterpret_cast<const unsigned char*>(secret.data());
    EXPECT_GT(wrapper.WrapAscii(data, n, out.data(), static_cast<int>(out.size()), true), 0);
    return "{AES}" + std::string(out.data());
}

/* The plain secret of a stored form; "<plain ...>" for an untagged text and
   "<... failed>" when the form does not decrypt. */
inline std::string VqDecodeStoredSecret(const std::string& stored)
{
    CryptoProvider_Session_t record = VqTestAgentValue();
    std::vector<char> out(stored.size() + 1, '\0');
    const std::string body = stored.size() >= 5 ? stored.substr(5) : "";
    if (stored.rfind("{RC2}", 0) == 0) {
        CRC2CryptoProviderString cipher(record);
        return cipher.Decrypt(body.c_str(), out.data()) ? out.data() : "<rc2 failed>";
    }
    if (stored.rfind("{AES}", 0) == 0) {
        CAesKeyWrapper wrapper;
        EXPECT_EQ(wrapper.SetWrappingKey(record.key, 16), 0);
        int n = wrapper.UnwrapAscii(body.c_str(), reinterpret_cast<unsigned char*>(out.data()));
        return n >= 0 ? out.data() : "<aes failed>";
    }
    return "<plain " + stored + ">";
}

#endif
