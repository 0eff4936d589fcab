// Block and stream cipher contexts: AES-128, RC2 and 3DES in CBC or ECB,
// the AES connection mode (CBC, chain carried on, no fill) and RC4.
#include <climits>
#include <cstring>
#include <new>

#include <openssl/core_names.h>
#include <openssl/params.h>

#include "call_guard.h"
#include "standin_ops.h"
#include "toolkit_objects.h"
#include "toolkit_state.h"

namespace zxstandin {
namespace {

const EVP_CIPHER* cipher_for(KeyKind kind, int mode)
{
    const Algorithms& a = algorithms();
    switch (kind) {
    case KeyKind::Aes128:
        if (mode == LUMIQEX_MODE_CBC || mode == LUMIQEX_MODE_AES_CONNECTION)
            return a.aes128_cbc;
        return mode == LUMIQEX_MODE_ECB ? a.aes128_ecb : nullptr;
    case KeyKind::Rc2:
        if (mode == LUMIQEX_MODE_CBC)
            return a.rc2_cbc;
        return mode == LUMIQEX_MODE_ECB ? a.rc2_ecb : nullptr;
    case KeyKind::Des3:
        if (mode == LUMIQEX_MODE_CBC)
            return a.des3_cbc;
        return mode == LUMIQEX_MODE_ECB ? a.des3_ecb : nullptr;
    case KeyKind::Rc4:
        return mode == LUMIQEX_MODE_RC4 ? a.rc4 : nullptr;
    case KeyKind::Hmac:
    case KeyKind::PrivateKey:
        break;
    }
    return nullptr;
}

bool takes_iv(int mode)
{
    return mode == LUMIQEX_MODE_CBC || mode == LUMIQEX_MODE_AES_CONNECTION;
}

bool fills_by_default(int mode)
{
    return mode == LUMIQEX_MODE_CBC || mode == LUMIQEX_MODE_ECB;
}

// Key length and effective RC2 bits must be in place before the key is set,
// since the key schedule depends on them.
bool key_context(EVP_CIPHER_CTX* evp, const EVP_CIPHER* cipher, const lumiqex_key& key,
                 const unsigned char* iv, int enc)
{
    if (EVP_CipherInit_ex2(evp, cipher, nullptr, nullptr, enc, nullptr) != 1)
        return false;
    if (key.kind == KeyKind::Rc2 || key.kind == KeyKind::Rc4) {
        std::size_t keyLength = key.value.size();
        std::size_t effectiveBits = static_cast<std::size_t>(key.rc2_effective_bits);
        OSSL_PARAM params[3];
        int n = 0;
        params[n++] = OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_KEYLEN, &keyLength);
        if (key.kind == KeyKind::Rc2)
            params[n++] =
                OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_RC2_KEYBITS, &effectiveBits);
        params[n] = OSSL_PARAM_construct_end();
        if (EVP_CIPHER_CTX_set_params(evp, params) != 1)
            return false;
    }
    return EVP_CipherInit_ex2(evp, nullptr, key.value.data(), iv, enc, nullptr) == 1;
}

int crypt_init(int version, const lumiqex_key* key, int mode, const unsigned char* iv, int ivLength,
               lumiqex_crypt_ctx** ctx, bool encrypting)
{
    if (ctx != nullptr)
        *ctx = nullptr;
    if (int refused = check_call(version))
        return refused;
    if (key == nullptr || ctx == nullptr || ivLength < 0)
        return fail(LUMIQEX_ERR_ARGUMENT);
    const EVP_CIPHER* cipher = cipher_for(key->kind, mode);
    if (cipher == nullptr)
        return fail(LUMIQEX_ERR_UNSUPPORTED);
    if (takes_iv(mode) ? (iv == nullptr || ivLength != EVP_CIPHER_get_iv_length(cipher))
                       : ivLength != 0)
        return fail(LUMIQEX_ERR_ARGUMENT);
    OpensslErrorScope errors;
    auto* made = new (std::nothrow) lumiqex_crypt_ctx_s;
    if (made == nullptr || (made->evp = EVP_CIPHER_CTX_new()) == nullptr) {
        delete made;
        return fail(LUMIQEX_ERR_NO_MEMORY);
    }
    made->encrypting = encrypting;
    made->padding = fills_by_default(mode);
    made->block = EVP_CIPHER_get_block_size(cipher);
    if (!key_context(made->evp, cipher, *key, takes_iv(mode) ? iv : nullptr, encrypting ? 1 : 0) ||
        EVP_CIPHER_CTX_set_padding(made->evp, made->padding ? 1 : 0) != 1) {
        delete made;
        return fail(LUMIQEX_ERR_CRYPTO);
    }
    *ctx = made;
    return 0;
}

// What an update of length bytes writes: whole blocks only, and when
// decrypting with fill the last whole block stays held for the final step.
std::int64_t update_count(const lumiqex_crypt_ctx& ctx, int length)
{
    if (length == 0)
        return 0;
    if (ctx.block <= 1)
        return length;
    std::int64_t total = ctx.held + length;
    std::int64_t whole = total / ctx.block * ctx.block;
    if (!ctx.encrypting && ctx.padding && whole == total)
        whole -= ctx.block;
    return whole;
}

// final_count's answer for a decryption with fill, whose count only
// decrypting tells.
constexpr std::int64_t kOnlyDecryptingTells = -1;

// What the final step writes, LUMIQEX_ERR_BAD_DATA when the input does not
// end on a block, or kOnlyDecryptingTells.
std::int64_t final_count(const lumiqex_crypt_ctx& ctx, int length)
{
    std::int64_t total = ctx.held + length;
    if (ctx.block <= 1)
        return total;
    if (ctx.padding)
        return ctx.encrypting ? total / ctx.block * ctx.block + ctx.block : kOnlyDecryptingTells;
    return total % ctx.block == 0 ? total : LUMIQEX_ERR_BAD_DATA;
}

// Runs the last input and the final step on evp into out, which has room for
// every byte the context holds plus length plus one block.
std::int64_t run_final(EVP_CIPHER_CTX* evp, const unsigned char* in, int length, unsigned char* out)
{
    int written = 0;
    if (length > 0 && EVP_CipherUpdate(evp, out, &written, in, length) != 1)
        return -1;
    int last = 0;
    if (EVP_CipherFinal_ex(evp, out + written, &last) != 1)
        return -1;
    return static_cast<std::int64_t>(written) + last;
}

// The final count of a decryption with fill, found on a copy of the context.
std::int64_t trial_final(const lumiqex_crypt_ctx& ctx, const unsigned char* in, int length)
{
    std::int64_t total = ctx.held + length;
    if (total == 0 || total % ctx.block != 0)
        return LUMIQEX_ERR_BAD_DATA;
    EVP_CIPHER_CTX* copy = EVP_CIPHER_CTX_new();
    SecretBytes scratch;
    std::int64_t count = LUMIQEX_ERR_NO_MEMORY;
    if (copy != nullptr &&
        scratch.assign(nullptr, 0, static_cast<std::size_t>(total + ctx.block))) {
        count = LUMIQEX_ERR_CRYPTO;
        if (EVP_CIPHER_CTX_copy(copy, ctx.evp) == 1) {
            std::int64_t produced = run_final(copy, in, length, scratch.data());
            count = produced < 0 ? LUMIQEX_ERR_BAD_DATA : produced;
        }
    }
    EVP_CIPHER_CTX_free(copy);
    return count;
}

// OpenSSL asks for room for the input plus a block, more than the count an
// update writes. The head of the input goes straight into out as far as that
// room allows; only the rest, under three blocks, passes through a scratch
// buffer.
bool run_update(lumiqex_crypt_ctx& ctx, const unsigned char* in, int length, unsigned char* out,
                int outSize, int* written)
{
    int room = outSize - ctx.block;
    int head = room >= length ? length : (room > 0 ? room : 0);
    int first = 0;
    if (head > 0 && EVP_CipherUpdate(ctx.evp, out, &first, in, head) != 1)
        return false;
    *written = first;
    int tail = length - head;
    if (tail == 0)
        return true;
    // The count check before an update keeps the tail under three blocks.
    unsigned char scratch[64];
    if (static_cast<std::size_t>(tail) + ctx.block > sizeof scratch)
        return false;
    int second = 0;
    bool fits = EVP_CipherUpdate(ctx.evp, scratch, &second, in + head, tail) == 1 &&
                static_cast<std::int64_t>(first) + second <= outSize;
    if (fits && second > 0)
        std::memcpy(out + first, scratch, static_cast<std::size_t>(second));
    OPENSSL_cleanse(scratch, sizeof scratch);
    *written = first + second;
    return fits;
}

} // namespace

int encrypt_init(int version, const lumiqex_key* key, int mode, const unsigned char* iv,
                 int ivLength, lumiqex_crypt_ctx** ctx)
{
    return crypt_init(version, key, mode, iv, ivLength, ctx, true);
}

int decrypt_init(int version, const lumiqex_key* key, int mode, const unsigned char* iv,
                 int ivLength, lumiqex_crypt_ctx** ctx)
{
    return crypt_init(version, key, mode, iv, ivLength, ctx, false);
}

int crypt_update(int version, lumiqex_crypt_ctx* ctx, const unsigned char* in, int length,
                 unsigned char* out, int outSize)
{
    if (int refused = check_feed(version, ctx, in, length))
        return refused;
    std::int64_t count = update_count(*ctx, length);
    if (count > INT_MAX)
        return fail(LUMIQEX_ERR_ARGUMENT);
    if (out == nullptr || length == 0)
        return static_cast<int>(count);
    if (outSize < count)
        return fail(LUMIQEX_ERR_BUFFER_TOO_SMALL);
    OpensslErrorScope errors;
    int written = 0;
    if (!run_update(*ctx, in, length, out, outSize, &written) || written != count) {
        ctx->finished = true;
        return fail(LUMIQEX_ERR_CRYPTO);
    }
    ctx->held += length - written;
    return written;
}

int crypt_final(int version, lumiqex_crypt_ctx* ctx, const unsigned char* in, int length,
                unsigned char* out, int outSize)
{
    if (int refused = check_feed(version, ctx, in, length))
        return refused;
    OpensslErrorScope errors;
    std::int64_t total = ctx->held + length;
    std::int64_t count = final_count(*ctx, length);
    // With room for every byte held the trial run is not needed.
    if (count == kOnlyDecryptingTells && (out == nullptr || outSize < total))
        count = trial_final(*ctx, in, length);
    if (count < kOnlyDecryptingTells)
        return fail(static_cast<int>(count));
    if (count > INT_MAX)
        return fail(LUMIQEX_ERR_ARGUMENT);
    if (out == nullptr)
        return static_cast<int>(count);
    if (outSize < count)
        return fail(LUMIQEX_ERR_BUFFER_TOO_SMALL);
    std::int64_t room = total + ctx->block;
    bool direct = outSize >= room;
    SecretBytes scratch;
    if (!direct && !scratch.assign(nullptr, 0, static_cast<std::size_t>(room)))
        return fail(LUMIQEX_ERR_NO_MEMORY);
    unsigned char* target = direct ? out : scratch.data();
    ctx->finished = true;
    std::int64_t produced = run_final(ctx->evp, in, length, target);
    if (produced < 0)
        return fail(ctx->padding && !ctx->encrypting ? LUMIQEX_ERR_BAD_DATA : LUMIQEX_ERR_CRYPTO);
    if (produced > outSize)
        return fail(LUMIQEX_ERR_CRYPTO);
    if (!direct && produced > 0)
        std::memcpy(out, target, static_cast<std::size_t>(produced));
    ctx->held = 0;
    return static_cast<int>(produced);
}

int crypt_padding_mode(int version, lumiqex_crypt_ctx* ctx, int padding)
{
    if (int refused = check_call(version))
        return refused;
    if (ctx == nullptr || (padding != LUMIQEX_PADDING_OFF && padding != LUMIQEX_PADDING_PKCS7))
        return fail(LUMIQEX_ERR_ARGUMENT);
    if (ctx->finished)
        return fail(LUMIQEX_ERR_STATE);
    if (ctx->block <= 1)
        return 0;
    OpensslErrorScope errors;
    ctx->padding = padding == LUMIQEX_PADDING_PKCS7;
    EVP_CIPHER_CTX_set_padding(ctx->evp, ctx->padding ? 1 : 0);
    return 0;
}

void crypt_release(int /*version*/, lumiqex_crypt_ctx* ctx)
{
    delete ctx;
}

} // namespace zxstandin
