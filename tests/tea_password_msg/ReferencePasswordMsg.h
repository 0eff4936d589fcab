/*
 * Builds reference password-change messages for the tests. text and number append fields and keep
 * the count, bytes puts the header and digest in front of them, and textForm turns the result into
 * Base64. Integers are written high byte first. Both builders return the object itself, so calls
 * can be chained.
 */
#ifndef REFERENCE_PASSWORD_MSG_H
#define REFERENCE_PASSWORD_MSG_H

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

inline void refDigest(const EVP_MD* md, const unsigned char* data, std::size_t n,
                      unsigned char* out)
{
    unsigned int len = 0;
    EVP_Digest(data, n, out, &len, md, nullptr);
}

// The tests' own encoder of password-change messages, written from the
// layout with OpenSSL digests. Header words may be overridden to build
// malformed messages whose digest still matches.
struct RefPasswordMsg {
    uint32_t version = 1;
    uint32_t type = 1;
    std::vector<unsigned char> fields;
    uint32_t count = 0;
    // A negative value means no override; zero is a real override, which lets a test send a count
    // of 0.
    int64_t totalOverride = -1;
    int64_t countOverride = -1;

    static void put(std::vector<unsigned char>& v, uint32_t x)
    {
        for (int s = 24; s >= 0; s -= 8)
            v.push_back(static_cast<unsigned char>(x >> s));
    }

    RefPasswordMsg& text(uint32_t id, const std::string& value)
    {
        put(fields, id);
        put(fields, static_cast<uint32_t>(value.size()));
        fields.insert(fields.end(), value.begin(), value.end());
        ++count;
        return *this;
    }

    RefPasswordMsg& number(uint32_t id, uint32_t value)
    {
        put(fields, id);
        put(fields, 4);
        put(fields, value);
        ++count;
        return *this;
    }

    std::vector<unsigned char> bytes() const
    {
        // The digest starts in the first 16 bytes, followed by four header words up to byte 32.
        // Version 2 adds 12 more digest bytes, giving 44.
        const std::size_t header = version == 2 ? 44 : 32;
        std::vector<unsigned char> m(16, 0);
        const uint32_t total = static_cast<uint32_t>(header + fields.size());
        put(m, version);
        put(m, type);
        put(m, totalOverride >= 0 ? static_cast<uint32_t>(totalOverride) : total);
        put(m, countOverride >= 0 ? static_cast<uint32_t>(countOverride) : count);
        m.resize(header, 0);
        m.insert(m.end(), fields.begin(), fields.end());
        // An override between 16 and the real size also limits the digest, so a message with a
        // shortened total still carries a matching digest.
        const std::size_t hashed =
            totalOverride >= 16 && static_cast<std::size_t>(totalOverride) <= m.size()
                ? static_cast<std::size_t>(totalOverride)
                : m.size();
        // Bytes 32 to 43 are still zero while being hashed, so the digest must be copied in
        // afterwards.
        if (version == 2) {
            unsigned char d[32];
            refDigest(EVP_sha256(), m.data() + 16, hashed - 16, d);
            std::copy(d, d + 16, m.begin());
            std::copy(d + 16, d + 28, m.begin() + 32);
        } else {
            refDigest(EVP_md5(), m.data() + 16, hashed - 16, m.data());
        }
        return m;
    }

    static std::string base64(const std::vector<unsigned char>& m)
    {
        // EVP_EncodeBlock also writes a NUL, hence the extra byte: 60 bytes need 80 characters
        // plus one.
        std::string out(4 * ((m.size() + 2) / 3) + 1, '\0');
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), m.data(),
                                      static_cast<int>(m.size()));
        out.resize(static_cast<std::size_t>(n));
        return out;
    }

    std::string textForm() const { return base64(bytes()); }
};

#endif
