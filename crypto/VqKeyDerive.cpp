/*
 * Turns shared secrets and passphrases into key bytes. Fips140DeriveKey hashes a counter, the
 * secret, a two-byte label and up to three contexts with SHA-256, once per 32 bytes of output;
 * LegacyDeriveKey makes a single MD5 or SHA-1 digest, or a bounded copy, of a text. Neither keeps
 * state between calls, so the order and byte layout of what is hashed fix the result: a change to
 * either changes the derived keys.
 */
#include "VqKeyDerive.h"

#include <cstring>

#include "VqDigest.h"
#include "VqSecureZero.h"

namespace {

// Returned before any hashing, with out still untouched.
constexpr int kDeriveBadArgument = -100;
constexpr int kDeriveShortSecret = -101;

// Hashes text with a digest of digestSize bytes into out: straight into
// out when it has room, else through a temporary of which the first
// outLen bytes are kept.
template <typename Digest>
int digestInto(Digest digest, int digestSize, const char* text, unsigned char* out, int outLen)
{
    const int len = static_cast<int>(std::strlen(text));
    if (outLen >= digestSize)
        return digest(text, len, out);
    // Large enough for the longer digest, SHA-1's 20 bytes, so both instantiations can use it.
    unsigned char full[VQ_SHA1_DIGEST_SIZE > VQ_MD5_DIGEST_SIZE ? VQ_SHA1_DIGEST_SIZE
                                                                 : VQ_MD5_DIGEST_SIZE];
    const int rc = digest(text, len, full);
    // On failure nothing is copied, and out keeps the zeros LegacyDeriveKey put there.
    if (rc == 0)
        std::memcpy(out, full, static_cast<std::size_t>(outLen));
    VqSecureZero(full, sizeof full);
    return rc;
}

}  // namespace

int Fips140DeriveKey(int label, int outLen, unsigned char* out,
                     const unsigned char* z, uint32_t zLen,
                     const unsigned char* c1, uint32_t l1,
                     const unsigned char* c2, uint32_t l2,
                     const unsigned char* c3, uint32_t l3)
{
    if (z == nullptr || out == nullptr || outLen <= 0)
        return kDeriveBadArgument;
    // Only this label sets a minimum length for the secret.
    if (label == VQ_KDF_LABEL_HANDSHAKE_KEK && zLen < 4)
        return kDeriveShortSecret;

    // The item list points at this array, so setCounter changes the hashed prefix without the list
    // being rebuilt.
    unsigned char counter[4] = {0, 0, 0, 0};
    // Low byte first, unlike the counter: label 0x0102 is hashed as 02 01. Bits above the low 16
    // are dropped.
    const unsigned char labelBytes[2] = {static_cast<unsigned char>(label & 0xff),
                                         static_cast<unsigned char>((label >> 8) & 0xff)};

    // A zero zLen ends the list right after the counter; stored keys were
    // derived that way, so the list is not re-packed around it.
    DigestItem_t items[7];
    int n = 0;
    items[n++] = {counter, sizeof counter};
    items[n++] = {z, zLen};
    items[n++] = {labelBytes, sizeof labelBytes};
    const unsigned char* contexts[3] = {c1, c2, c3};
    const uint32_t lengths[3] = {l1, l2, l3};
    for (int i = 0; i < 3; ++i) {
        // An empty context is left out, since a zero length would end the list and drop the
        // contexts after it.
        if (contexts[i] != nullptr && lengths[i] != 0)
            items[n++] = {contexts[i], lengths[i]};
    }
    items[n] = {nullptr, 0};

    auto setCounter = [&counter](uint32_t value) {
        counter[0] = static_cast<unsigned char>(value >> 24);
        counter[1] = static_cast<unsigned char>(value >> 16);
        counter[2] = static_cast<unsigned char>(value >> 8);
        counter[3] = static_cast<unsigned char>(value);
    };

    // For outLen 48, blocks is 1 and rest is 16: counter 1 fills bytes 0-31 and counter 2 supplies
    // the last 16. For outLen 16 the loop is skipped and the partial block uses counter 1.
    const int blocks = outLen / VQ_SHA256_DIGEST_SIZE;
    const int rest = outLen % VQ_SHA256_DIGEST_SIZE;
    for (int i = 1; i <= blocks; ++i) {
        setCounter(static_cast<uint32_t>(i));
        const int rc = SHA256DigestMulti(items, out + (i - 1) * VQ_SHA256_DIGEST_SIZE);
        if (rc < 0)
            return rc;
    }
    if (rest > 0) {
        unsigned char last[VQ_SHA256_DIGEST_SIZE];
        setCounter(static_cast<uint32_t>(blocks + 1));
        const int rc = SHA256DigestMulti(items, last);
        if (rc == 0)
            std::memcpy(out + blocks * VQ_SHA256_DIGEST_SIZE, last, static_cast<std::size_t>(rest));
        VqSecureZero(last, sizeof last);
        if (rc != 0)
            return rc;
    }
    return 0;
}

// Clears out first, so a null text (-1) or an unknown type (-2) leaves zeros, and a digest shorter
// than outLen is zero-padded: MD5 into 24 bytes gives 16 digest bytes and 8 zeros.
int LegacyDeriveKey(int type, const char* text, unsigned char* out, int outLen)
{
    if (out == nullptr || outLen <= 0)
        return -1;
    std::memset(out, 0, static_cast<std::size_t>(outLen));
    if (text == nullptr)
        return -1;

    switch (type) {
    case VQ_LEGACY_KDF_COPY: {
        const std::size_t len = std::strlen(text);
        // Keeps at least one zero byte after the text. A 30-character text gives 15 characters for
        // outLen 16, and 23 for outLen 24 or more.
        std::size_t k = len < static_cast<std::size_t>(outLen) ? len
                                                               : static_cast<std::size_t>(outLen - 1);
        if (k > 23)
            k = 23;
        if (k >= 1)
            std::memcpy(out, text, k);
        return 0;
    }
    case VQ_LEGACY_KDF_MD5:
        return digestInto(MD5MakeDigest, VQ_MD5_DIGEST_SIZE, text, out, outLen);
    case VQ_LEGACY_KDF_SHA1:
        // SHA1MakeDigest wants a char* output, to which unsigned char* does not convert
        // implicitly, hence the wrapper.
        return digestInto(
            [](const void* d, int l, void* o) { return SHA1MakeDigest(d, l, static_cast<char*>(o)); },
            VQ_SHA1_DIGEST_SIZE, text, out, outLen);
    default:
        return -2;
    }
}
