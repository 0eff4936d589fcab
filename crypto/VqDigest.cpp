/*
 * Computes MD5, SHA-1 and SHA-256 digests through the toolkit, over one buffer or over a list of
 * buffers hashed as if joined. The one-shot functions wrap their buffer in a two-entry list, so
 * all of them run through digestList, which creates the context, feeds it item by item, finishes
 * and releases it. The result is 0 on success, and each stage that can fail has its own code.
 */
#include "VqDigest.h"

#include "LumiqPrep.h"
#include "lumiqex_ops.h"

namespace {

constexpr int kBadArgument = -1;
constexpr int kInitFailed = -2;
constexpr int kUpdateFailed = -3;
constexpr int kFinalFailed = -4;

// The toolkit takes int lengths; longer items are fed in pieces.
constexpr uint32_t kMaxUpdate = 1u << 30;

int feed(lumiqex_digest_ctx* ctx, const DigestItem_t& item)
{
    const unsigned char* p = static_cast<const unsigned char*>(item.data);
    uint32_t left = item.length;
    while (left > 0) {
        // An item of 4,294,967,295 bytes goes in as three pieces of 1,073,741,824 and a last one
        // of 1,073,741,823, each within an int.
        const uint32_t piece = left < kMaxUpdate ? left : kMaxUpdate;
        if (lumiqex_digest_update(LUMIQEX_INTERFACE_VERSION, ctx, p, static_cast<int>(piece)) < 0)
            return kUpdateFailed;
        p += piece;
        left -= piece;
    }
    return 0;
}

// Digest of the items up to the list's terminating item.
int digestList(int algorithm, int size, const DigestItem_t* items, void* out)
{
    if (Vq_LumiqPrep() < 0)
        return VQ_CRYPTO_TOOLKIT_UNAVAILABLE;

    lumiqex_digest_ctx* ctx = nullptr;
    int rc = 0;
    if (lumiqex_digest_init(LUMIQEX_INTERFACE_VERSION, algorithm, &ctx) < 0 || ctx == nullptr) {
        rc = kInitFailed;
    } else {
        // Null data or a zero length ends the list, so an empty item in the middle would keep the
        // later ones out of the digest.
        for (const DigestItem_t* item = items; rc == 0 && item->data != nullptr && item->length != 0;
             ++item)
            rc = feed(ctx, *item);
        if (rc == 0 &&
            lumiqex_digest_final(LUMIQEX_INTERFACE_VERSION, ctx, static_cast<unsigned char*>(out), size) < 0)
            rc = kFinalFailed;
    }
    if (ctx != nullptr)
        lumiqex_digest_release(LUMIQEX_INTERFACE_VERSION, ctx);
    // Runs after success as well, once the context is released; rc already holds the outcome.
    lumiqex_error_clear(LUMIQEX_INTERFACE_VERSION);
    return rc;
}

int digestOneShot(int algorithm, int size, const void* data, int len, void* out)
{
    if (data == nullptr || out == nullptr || len < 0)
        return kBadArgument;
    // With len 0 the first entry already ends the list, which gives the digest of empty input;
    // data must still be non-null.
    const DigestItem_t items[2] = {{data, static_cast<uint32_t>(len)}, {nullptr, 0}};
    return digestList(algorithm, size, items, out);
}

}  // namespace

int MD5MakeDigest(const void* data, int len, void* out)
{
    return digestOneShot(LUMIQEX_ALG_MD5, VQ_MD5_DIGEST_SIZE, data, len, out);
}

int SHA1MakeDigest(const void* data, int len, char* out)
{
    return digestOneShot(LUMIQEX_ALG_SHA1, VQ_SHA1_DIGEST_SIZE, data, len, out);
}

int SHA256MakeDigest(const void* data, int len, void* out)
{
    return digestOneShot(LUMIQEX_ALG_SHA256, VQ_SHA256_DIGEST_SIZE, data, len, out);
}

// No count is passed, so the caller must close the list with a terminating item or the loop runs
// past its end.
int SHA256DigestMulti(const DigestItem_t* list, void* out)
{
    if (list == nullptr || out == nullptr)
        return kBadArgument;
    return digestList(LUMIQEX_ALG_SHA256, VQ_SHA256_DIGEST_SIZE, list, out);
}
