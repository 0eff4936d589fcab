#ifndef CRYPTO_TEST_ENV_H
#define CRYPTO_TEST_ENV_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LumiqPrep.h"
#include "VqFips140Mode.h"

// Settles the FIPS mode the way the library's own callers do before their
// first crypto call, and prepares the toolkit found through ZXPKIHOME.
inline void PrepareToolkit()
{
    CVqFips140Mode::resolveSetting();
    ASSERT_EQ(Vq_LumiqPrep(), 0) << "toolkit not ready; is ZXPKIHOME set?";
}

inline std::vector<unsigned char> FromHex(const std::string& hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string ToHex(const void* data, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

#endif
