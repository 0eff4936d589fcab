// The stand-in PKI toolkit, called through its dispatch table and checked
// against published vectors.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "standin_table.h"

using namespace standin_test;

namespace {

using ImportFn = decltype(&lumiqex_keygen_imp_aes_128_key);

// All symmetric key imports share one signature, so the caller picks the algorithm by passing the
// entry point. A refused import records a test failure but does not stop the test; key then keeps
// whatever the import left, starting from null. The caller owns the result and gives it back with
// key_release.
lumiqex_key* import_key(ImportFn import, lumiqex_keygen* keygen, const Bytes& raw) {
    lumiqex_key* key = nullptr;
    EXPECT_EQ(0, import(V, keygen, raw.data(), static_cast<int>(raw.size()), &key));
    return key;
}

// One whole operation: open, optional fill change, one update, final.
Bytes crypt_all(bool encrypt, const lumiqex_key* key, int mode, const Bytes& iv, const Bytes& in,
                int padding = -1, int* finalResult = nullptr) {
    lumiqex_crypt_ctx* ctx = nullptr;
    auto init = encrypt ? ZX(encrypt_init) : ZX(decrypt_init);
    // ECB and RC4 callers pass an empty iv. It is turned into a null pointer with length 0 because
    // data() of an empty vector need not be null.
    EXPECT_EQ(0, init(V, key, mode, iv.empty() ? nullptr : iv.data(), static_cast<int>(iv.size()), &ctx));
    if (ctx == nullptr)
        return {};
    // A negative padding leaves the mode's own default in force, which is how the tests observe
    // that default. The setting has to come before the first update.
    if (padding >= 0) {
        EXPECT_EQ(0, ZX(crypt_padding_mode)(V, ctx, padding));
    }
    // The fill can add up to one whole block, so the output may be longer than the input. With 16
    // bytes of AES input, 32 come out and the buffer here has 48.
    Bytes out(in.size() + 32);
    int n = ZX(crypt_update)(V, ctx, in.data(), static_cast<int>(in.size()), out.data(), static_cast<int>(out.size()));
    EXPECT_GE(n, 0);
    // The final step appends after the n bytes of the update and is told only the room that is
    // left. With 17 bytes of AES input, the update writes 16 and the final step another 16.
    int last = ZX(crypt_final)(V, ctx, nullptr, 0, out.data() + n, static_cast<int>(out.size()) - n);
    // A caller that passes finalResult expects a refusal and judges the code itself. Without it, a
    // negative result counts as a test failure.
    if (finalResult != nullptr)
        *finalResult = last;
    else
        EXPECT_GE(last, 0);
    ZX(crypt_release)(V, ctx);
    // A negative final result is an error code and not a count, so it must not shorten the output.
    // What remains is the update's bytes alone.
    out.resize(static_cast<std::size_t>(n + (last > 0 ? last : 0)));
    return out;
}

// Feeds the same data repeat times in separate updates, so a long message needs no long buffer and
// the chaining between updates is exercised too. Failure yields an empty string, which equals none
// of the expected digests.
std::string digest_hex(int algorithm, const Bytes& data, int repeat = 1) {
    lumiqex_digest_ctx* ctx = nullptr;
    EXPECT_EQ(0, ZX(digest_init)(V, algorithm, &ctx));
    for (int i = 0; i < repeat; ++i)
        EXPECT_EQ(0, ZX(digest_update)(V, ctx, data.data(), static_cast<int>(data.size())));
    // The longest digest the tests ask for is SHA-256 with 32 bytes, so 64 leaves room to spare.
    unsigned char out[64];
    int n = ZX(digest_final)(V, ctx, out, sizeof out);
    ZX(digest_release)(V, ctx);
    return n > 0 ? to_hex(out, static_cast<std::size_t>(n)) : "";
}

// A keyBits of 0 or more is stored in the keygen and outlives this call: later imports through the
// same keygen keep using it. The default of -1 leaves the keygen as it is, so tests that mix
// lengths have to pass one each time.
std::string hmac_hex(lumiqex_keygen* keygen, int algorithm, const Bytes& key, const Bytes& data, int keyBits = -1) {
    if (keyBits >= 0) {
        EXPECT_EQ(0, ZX(keygen_hmac_set_keylen)(V, keygen, keyBits));
    }
    // The import is the moment the bytes are taken from the buffer, so the key length has to be
    // set before it.
    lumiqex_key* hkey = import_key(ZX(keygen_import_hmac_key), keygen, key);
    lumiqex_hmac_ctx* ctx = nullptr;
    EXPECT_EQ(0, ZX(hmac_init)(V, algorithm, hkey, &ctx));
    EXPECT_EQ(0, ZX(hmac_update)(V, ctx, data.data(), static_cast<int>(data.size())));
    unsigned char out[64];
    int n = ZX(hmac_final)(V, ctx, out, sizeof out);
    ZX(hmac_release)(V, ctx);
    ZX(key_release)(V, hkey);
    return n > 0 ? to_hex(out, static_cast<std::size_t>(n)) : "";
}

// The parentheses matter: they select the count-and-value constructor, while braces would ask for
// a list of two elements.
Bytes repeated(unsigned char byte, std::size_t count) { return Bytes(count, byte); }

}  // namespace

// --- The table ---------------------------------------------------------------

TEST(StandinTable, FillsTheOperationSlotsAndLoaderSlots) {
    // Opening is enough here. The slots are filled by zxpki_lib_get_interface, before the toolkit
    // has been initialised.
    ASSERT_TRUE(Toolkit::get().open()) << library_path();
    const zxpki_slot_fn* table = Toolkit::get().table;
    // This list has to name each slot the toolkit fills, once. A slot newly served by the toolkit
    // needs an entry here, or the count comparison below fails.
    const int filled[] = {
        LUMIQEX_SLOT_lib_init_2, LUMIQEX_SLOT_lib_term, LUMIQEX_SLOT_lib_get_mode, LUMIQEX_SLOT_error_clear,
        LUMIQEX_SLOT_error_code, LUMIQEX_SLOT_mem_free, LUMIQEX_SLOT_random_data, LUMIQEX_SLOT_random_seed,
        LUMIQEX_SLOT_create_keygen, LUMIQEX_SLOT_keygen_release, LUMIQEX_SLOT_keygen_rc2_set_effective_keylen,
        LUMIQEX_SLOT_keygen_hmac_set_keylen, LUMIQEX_SLOT_keygen_imp_aes_128_key, LUMIQEX_SLOT_keygen_import_rc2_key,
        LUMIQEX_SLOT_keygen_import_rc4_key, LUMIQEX_SLOT_keygen_import_des3_key, LUMIQEX_SLOT_keygen_import_hmac_key,
        LUMIQEX_SLOT_keygen_imp_p8_priv_key, LUMIQEX_SLOT_key_export, LUMIQEX_SLOT_key_release,
        LUMIQEX_SLOT_digest_init, LUMIQEX_SLOT_digest_update, LUMIQEX_SLOT_digest_final, LUMIQEX_SLOT_digest_release,
        LUMIQEX_SLOT_hmac_init, LUMIQEX_SLOT_hmac_update, LUMIQEX_SLOT_hmac_final, LUMIQEX_SLOT_hmac_release,
        LUMIQEX_SLOT_encrypt_init, LUMIQEX_SLOT_decrypt_init, LUMIQEX_SLOT_crypt_update, LUMIQEX_SLOT_crypt_final,
        LUMIQEX_SLOT_crypt_padding_mode, LUMIQEX_SLOT_crypt_release, LUMIQEX_SLOT_base64_encode,
        LUMIQEX_SLOT_base64_decode, LUMIQEX_SLOT_sign_init, LUMIQEX_SLOT_sign_update, LUMIQEX_SLOT_sign_final,
        LUMIQEX_SLOT_sign_release, LUMIQEX_SLOT_THREAD_LOADER, LUMIQEX_SLOT_CRYPTO_LOADER, LUMIQEX_SLOT_SSL_LOADER,
        LUMIQEX_SLOT_UNLOAD_1, LUMIQEX_SLOT_UNLOAD_3, LUMIQEX_SLOT_UNLOAD_5};
    int used = 0;
    for (int slot : filled) {
        EXPECT_NE(nullptr, table[slot]) << "slot " << slot;
        used++;
    }
    // The first loop shows that the listed slots are filled, and this one counts all filled slots.
    // Equal counts then mean that nothing outside the list is set. Each comparison adds 0 or 1.
    int nonNull = 0;
    for (int slot = 0; slot < LUMIQEX_TABLE_SLOTS; ++slot)
        nonNull += table[slot] != nullptr;
    EXPECT_EQ(used, nonNull) << "only the toolkit's own slots are filled";
    EXPECT_EQ(nullptr, table[0]);
}

TEST(StandinTable, RefusesAnotherVersionAndLeavesTheTableAlone) {
    ASSERT_TRUE(Toolkit::get().open());
    auto fill = Toolkit::get().symbol<zxpki_get_interface_fn>("zxpki_lib_get_interface");
    // A private table that starts out all null makes any write by the refused call visible, and
    // keeps the shared table of Toolkit out of the experiment.
    std::vector<zxpki_slot_fn> table(LUMIQEX_TABLE_SLOTS, nullptr);
    EXPECT_EQ(LUMIQEX_ERR_VERSION, fill(336, table.data()));
    for (zxpki_slot_fn slot : table)
        ASSERT_EQ(nullptr, slot);
    // 337 is the version the toolkit accepts, so this call gets past the version check and is
    // refused for the null table alone.
    EXPECT_EQ(LUMIQEX_ERR_ARGUMENT, fill(337, nullptr));
}

TEST(StandinTable, SubLibraryLoadersAndUnloadEntriesRecordTheirCalls) {
    ASSERT_TRUE(Toolkit::get().open());
    using Loader = int (*)(int, const char*, zxpki_name_callback);
    using Unload = void (*)(int);
    // The lambda captures nothing, so it converts to a plain function pointer. That lets the check
    // further down compare the recorded callback with it by address.
    auto name = [](unsigned long) -> const char* { return "libzxpki.so"; };
    const zxpki_slot_fn* table = Toolkit::get().table;
    EXPECT_EQ(0, reinterpret_cast<Loader>(table[642])(337, "/a/b/c/", name));
    EXPECT_EQ(0, reinterpret_cast<Loader>(table[643])(337, "/a/b/c/libzxpki.so", nullptr));
    // The loader entry accepts 338 and records it, unlike the operations, which refuse a version
    // they do not serve. The odd number also shows that the recorded version comes from the call
    // and is not a constant.
    EXPECT_EQ(0, reinterpret_cast<Loader>(table[644])(338, nullptr, nullptr));
    reinterpret_cast<Unload>(table[3])(337);
    // Two calls with different versions tell the count apart from the remembered value: the record
    // must read 2 calls, with 339 from the later one.
    reinterpret_cast<Unload>(table[3])(339);

    // The recording functions have no slot in the table, so they are looked up by their exported
    // names.
    auto get = Toolkit::get().symbol<int (*)(int, zxpki_standin_loader_call*)>("zxpki_standin_loader_call_get");
    auto unloads = Toolkit::get().symbol<int (*)(int, int*)>("zxpki_standin_unload_calls");
    ASSERT_NE(nullptr, get);
    ASSERT_NE(nullptr, unloads);
    zxpki_standin_loader_call call{};
    ASSERT_EQ(0, get(642, &call));
    EXPECT_EQ(1, call.calls);
    EXPECT_EQ(337, call.version);
    EXPECT_STREQ("/a/b/c/", call.path);
    EXPECT_EQ(static_cast<zxpki_name_callback>(name), call.name_callback);
    ASSERT_EQ(0, get(643, &call));
    EXPECT_STREQ("/a/b/c/libzxpki.so", call.path);
    ASSERT_EQ(0, get(644, &call));
    EXPECT_EQ(338, call.version);
    // The null path has its own flag, so the test does not read call.path for this slot, where the
    // two slots before it compare the text.
    EXPECT_EQ(1, call.path_was_null);
    // Slot 641 has no loader record, and the query says so with -1.
    EXPECT_EQ(-1, get(641, &call));

    int version = 0;
    EXPECT_EQ(2, unloads(3, &version));
    EXPECT_EQ(339, version);
    // Zero means an unload entry that has not been called yet, and -1 means a slot that is no
    // unload entry. The version pointer may be null when only the count is wanted.
    EXPECT_EQ(0, unloads(1, nullptr));
    EXPECT_EQ(-1, unloads(2, nullptr));
}

// --- Library state -------------------------------------------------------------

TEST(StandinLibrary, OperationsNeedAnInitialisedToolkitAndTheServedVersion) {
    // This is a plain TEST because the StandinTest fixture would already have initialised the
    // toolkit, hiding the state that is checked first.
    ASSERT_TRUE(Toolkit::get().open());
    lumiqex_digest_ctx* ctx = nullptr;
    EXPECT_EQ(LUMIQEX_ERR_NOT_INITIALISED, ZX(digest_init)(V, LUMIQEX_ALG_SHA1, &ctx));
    // Before initialisation there is no stored error to report, so error_code answers with the
    // state error itself.
    EXPECT_EQ(LUMIQEX_ERR_NOT_INITIALISED, ZX(error_code)(V));
    EXPECT_EQ(LUMIQEX_ERR_FAILED, ZX(lib_term)(V)) << "nothing to terminate";

    EXPECT_EQ(LUMIQEX_ERR_VERSION, ZX(lib_init_2)(336, 0, nullptr));
    // The two refused initialisations do not count. If they did, the terminations at the end of
    // this test would need more calls before reporting that nothing is left.
    EXPECT_EQ(LUMIQEX_ERR_ARGUMENT, ZX(lib_init_2)(V, 2, nullptr));
    ASSERT_EQ(0, ZX(lib_init_2)(V, 0, "/some/where/libzxcrypto2.so"));
    EXPECT_EQ(LUMIQEX_ERR_VERSION, ZX(digest_init)(336, LUMIQEX_ALG_SHA1, &ctx));
    // error_code returns the failure of the digest_init just before it, so no other failing call
    // may come between the two. It stays set until error_clear resets it to 0.
    EXPECT_EQ(LUMIQEX_ERR_VERSION, ZX(error_code)(V));
    EXPECT_EQ(0, ZX(error_clear)(V));
    EXPECT_EQ(0, ZX(error_code)(V));

    // Each initialisation needs its own termination.
    ASSERT_EQ(0, ZX(lib_init_2)(V, 0, nullptr));
    // Two initialisations have succeeded, so the first termination takes the count from 2 to 1 and
    // the mode can still be read. The second takes it to 0, after which the mode is gone and a
    // third termination fails.
    EXPECT_EQ(0, ZX(lib_term)(V));
    EXPECT_EQ(LUMIQEX_LIB_NORMAL, ZX(lib_get_mode)(V));
    EXPECT_EQ(0, ZX(lib_term)(V));
    EXPECT_EQ(LUMIQEX_ERR_NOT_INITIALISED, ZX(lib_get_mode)(V));
    EXPECT_EQ(LUMIQEX_ERR_FAILED, ZX(lib_term)(V));
}

TEST(StandinLibrary, FipsOnlyStateIsRecordedAndMustNotBeContradicted) {
    ASSERT_TRUE(Toolkit::get().open());
    ASSERT_EQ(0, ZX(lib_init_2)(V, LUMIQEX_LIB_FIPS_ONLY, nullptr));
    EXPECT_EQ(LUMIQEX_LIB_FIPS_ONLY, ZX(lib_get_mode)(V));
    // The refused request for the other mode leaves the count alone. Only the initialisations
    // before and after it count, which is why exactly two terminations follow.
    EXPECT_EQ(LUMIQEX_ERR_STATE, ZX(lib_init_2)(V, LUMIQEX_LIB_NORMAL, nullptr));
    EXPECT_EQ(0, ZX(lib_init_2)(V, LUMIQEX_LIB_FIPS_ONLY, nullptr));
    // The toolkit keeps serving in its FIPS-only state.
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", digest_hex(LUMIQEX_ALG_SHA1, text_bytes("abc")));
    EXPECT_EQ(0, ZX(lib_term)(V));
    EXPECT_EQ(0, ZX(lib_term)(V));
    // Once fully terminated, a new initialisation may choose again.
    ASSERT_EQ(0, ZX(lib_init_2)(V, LUMIQEX_LIB_NORMAL, nullptr));
    EXPECT_EQ(LUMIQEX_LIB_NORMAL, ZX(lib_get_mode)(V));
    EXPECT_EQ(0, ZX(lib_term)(V));
}

TEST_F(StandinTest, FailuresLeaveTheHostsOpenSslErrorsAlone) {
    // The queue has to start empty, otherwise an older entry would be read in place of the one
    // raised next.
    ERR_clear_error();
    // This plays the part of an error the host has raised but not yet read. The library and reason
    // numbers make it recognisable afterwards.
    ERR_raise_data(ERR_LIB_USER, 77, "the host's own error");
    lumiqex_key* key = nullptr;
    Bytes garbage = text_bytes("not a private key at all");
    // Parsing this text as a private key is bound to fail, the kind of failure for which OpenSSL
    // queues errors of its own. The toolkit must report it through its return value and error_code
    // only.
    EXPECT_EQ(LUMIQEX_ERR_BAD_DATA, ZX(keygen_imp_p8_priv_key)(V, keygen_, garbage.data(),
                                                               static_cast<int>(garbage.size()),
                                                               LUMIQEX_KEYFMT_P8_DER, &key));
    EXPECT_EQ(nullptr, key);
    EXPECT_EQ(LUMIQEX_ERR_BAD_DATA, ZX(error_code)(V));
    // ERR_get_error removes the oldest entry. A toolkit that cleared the queue would make this 0,
    // and one that left its own errors behind would show up in the last check, which expects the
    // queue to be empty.
    unsigned long error = ERR_get_error();
    EXPECT_EQ(ERR_LIB_USER, ERR_GET_LIB(error));
    EXPECT_EQ(77, ERR_GET_REASON(error));
    EXPECT_EQ(0UL, ERR_get_error());
}

// --- Digests and HMACs -----------------------------------------------------------

struct DigestVector {
    int algorithm;
    std::string message;
    // Number of updates that each carry the whole message. Ten digits with a repeat of 8 make an
    // 80-byte message.
    int repeat;
    std::string digest;
};

TEST_F(StandinTest, DigestsMatchPublishedVectors) {
    const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // This is 56 bytes long. SHA-1 and SHA-256 append at least one byte and an 8-byte length, and
    // 56 + 1 + 8 = 65 no longer fits one 64-byte block, so the padding spills into a second.
    const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const DigestVector vectors[] = {
        // RFC 1321 appendix A.5
        {LUMIQEX_ALG_MD5, "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
        {LUMIQEX_ALG_MD5, "a", 1, "0cc175b9c0f1b6a831c399e269772661"},
        {LUMIQEX_ALG_MD5, "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
        {LUMIQEX_ALG_MD5, "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
        {LUMIQEX_ALG_MD5, alnum, 1, "d174ab98d277d9f5a5611c2c9f419d9f"},
        {LUMIQEX_ALG_MD5, "1234567890", 8, "57edf4a22be3c955ac49da2e2107b67a"},
        // FIPS 180 examples
        {LUMIQEX_ALG_SHA1, "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {LUMIQEX_ALG_SHA1, two_blocks, 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {LUMIQEX_ALG_SHA1, "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {LUMIQEX_ALG_SHA256, "abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {LUMIQEX_ALG_SHA256, two_blocks, 1, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {LUMIQEX_ALG_SHA256, "", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const DigestVector& v : vectors)
        EXPECT_EQ(v.digest, digest_hex(v.algorithm, text_bytes(v.message), v.repeat))
            << v.algorithm << " '" << v.message.substr(0, 20) << "' x" << v.repeat;
}

TEST_F(StandinTest, DigestRefusesUnknownAlgorithmsSmallOutputsAndReuse) {
    lumiqex_digest_ctx* ctx = nullptr;
    // 3 is not an algorithm the toolkit serves. The refusal must also leave ctx null, so there is
    // nothing to release.
    EXPECT_EQ(LUMIQEX_ERR_UNSUPPORTED, ZX(digest_init)(V, 3, &ctx));
    EXPECT_EQ(nullptr, ctx);
    ASSERT_EQ(0, ZX(digest_init)(V, LUMIQEX_ALG_SHA256, &ctx));
    // A null pointer with a count of 1 is refused without harm to the context: the digest can
    // still be finished below.
    EXPECT_EQ(LUMIQEX_ERR_ARGUMENT, ZX(digest_update)(V, ctx, nullptr, 1));
    unsigned char out[32];
    // One byte less than the 32 that SHA-256 needs. The refusal must come before the hash is
    // finished, since finishing it would use up the context.
    EXPECT_EQ(LUMIQEX_ERR_BUFFER_TOO_SMALL, ZX(digest_final)(V, ctx, out, 31));
    EXPECT_EQ(32, ZX(digest_final)(V, ctx, out, 32)) << "a refused final leaves the context usable";
    // After a successful final the context takes neither another final nor more data, but it still
    // exists and has to be released.
    EXPECT_EQ(LUMIQEX_ERR_STATE, ZX(digest_final)(V, ctx, out, 32));
    EXPECT_EQ(LUMIQEX_ERR_STATE, ZX(digest_update)(V, ctx, "a", 1));
    ZX(digest_release)(V, ctx);
}

// Key and data are raw bytes and not text, because many of the vectors are runs of one byte value
// such as 0xaa.
struct HmacVector {
    int algorithm;
    Bytes key;
    Bytes data;
    std::string mac;
};

TEST_F(StandinTest, HmacsMatchRfc2202AndRfc4231) {
    // 131 bytes exceed the 64-byte block of SHA-256, so HMAC first hashes the key down to 32
    // bytes. Shorter keys are padded instead and would miss that path.
    const Bytes rfc4231_long_key = repeated(0xaa, 131);
    const HmacVector vectors[] = {
        // RFC 2202, HMAC-SHA-1 test cases 1-4, 6, 7
        {LUMIQEX_ALG_SHA1, repeated(0x0b, 20), text_bytes("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {LUMIQEX_ALG_SHA1, text_bytes("Jefe"), text_bytes("what do ya want for nothing?"),
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {LUMIQEX_ALG_SHA1, repeated(0xaa, 20), repeated(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {LUMIQEX_ALG_SHA1, hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeated(0xcd, 50),
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {LUMIQEX_ALG_SHA1, repeated(0xaa, 80), text_bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {LUMIQEX_ALG_SHA1, repeated(0xaa, 80),
         text_bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
        // RFC 4231, HMAC-SHA-256 test cases 1-4, 6, 7
        {LUMIQEX_ALG_SHA256, repeated(0x0b, 20), text_bytes("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {LUMIQEX_ALG_SHA256, text_bytes("Jefe"), text_bytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {LUMIQEX_ALG_SHA256, repeated(0xaa, 20), repeated(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {LUMIQEX_ALG_SHA256, hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeated(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {LUMIQEX_ALG_SHA256, rfc4231_long_key, text_bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {LUMIQEX_ALG_SHA256, rfc4231_long_key,
         text_bytes("This is a test using a larger than block-size key and a larger than block-size data. The key "
                    "needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    // No key length is passed, so the keygen keeps its initial setting. Under it the whole key
    // buffer counts, whatever its length, or vectors as different as 4 and 131 bytes could not all
    // match.
    for (const HmacVector& v : vectors)
        EXPECT_EQ(v.mac, hmac_hex(keygen_, v.algorithm, v.key, v.data)) << to_hex(v.key).substr(0, 16);
}

TEST_F(StandinTest, HmacKeyLengthIsInBits) {
    // The first four bytes, 4a 65 66 65, spell "Jefe", and 28 more bring the buffer to 32. A
    // published MAC can therefore be checked against a prefix of a longer key.
    const Bytes key = hex("4a6566650102030405060708090a0b0c0d0e0f101112131415161718191a1b1c");
    const Bytes data = text_bytes("what do ya want for nothing?");
    const std::string jefe = "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";
    // 32 bits take the 4 bytes "Jefe" of a longer buffer.
    EXPECT_EQ(jefe, hmac_hex(keygen_, LUMIQEX_ALG_SHA256, key, data, 32));
    // 16 bits take 2 bytes: the same as a 2-byte key; 12 bits round up to 2.
    std::string twoBytes = hmac_hex(keygen_, LUMIQEX_ALG_SHA256, Bytes(key.begin(), key.begin() + 2), data, 16);
    EXPECT_EQ(twoBytes, hmac_hex(keygen_, LUMIQEX_ALG_SHA256, key, data, 16));
    EXPECT_EQ(twoBytes, hmac_hex(keygen_, LUMIQEX_ALG_SHA256, key, data, 12));
    // Guards against a setting that is ignored: if the length had no effect, the 16-bit and 32-bit
    // results would be the same and the checks above would prove little.
    EXPECT_NE(twoBytes, jefe);
    // 256 bits take all 32.
    unsigned char expected[32];
    unsigned int length = 0;
    // There is no published vector for this key, so OpenSSL's own HMAC supplies the expected
    // value.
    HMAC(EVP_sha256(), key.data(), 32, data.data(), data.size(), expected, &length);
    EXPECT_EQ(to_hex(expected, length), hmac_hex(keygen_, LUMIQEX_ALG_SHA256, key, data, 256));

    // A key shorter than the set length is refused; an exported HMAC key
    // holds the bytes taken.
    ASSERT_EQ(0, ZX(keygen_hmac_set_keylen)(V, keygen_, 40));
    lumiqex_key* hkey = nullptr;
    // 40 bits need 5 bytes and only 4 are offered. The import refuses and does not pad, unlike the
    // AES import, which fills a short key with zeros.
    EXPECT_EQ(LUMIQEX_ERR_ARGUMENT, ZX(keygen_import_hmac_key)(V, keygen_, key.data(), 4, &hkey));
    ASSERT_EQ(0, ZX(keygen_import_hmac_key)(V, keygen_, key.data(), 32, &hkey));
    unsigned char* value = nullptr;
    // The export returns the length and hands over a buffer of its own, which goes back through
    // mem_free. The result is 5 although 32 bytes were offered: the key holds only what the 40
    // bits took.
    ASSERT_EQ(5, ZX(key_export)(V, hkey, &value));
    EXPECT_EQ("4a65666501", to_hex(value, 5));
    ZX(mem_free)(V, value);
    ZX(key_release)(V, hkey);
}

// --- Block ciphers ---------------------------------------------------------------

struct Rc2Vector {
    std::string key;
    // RC2 has two lengths: the bytes of the key, and the effective bits its key schedule reduces
    // them to. They are independent, as the one-byte key "88" with 64 effective bits shows.
    int effectiveBits;
    std::string plain;
    std::string cipher;
};

TEST_F(StandinTest, Rc2MatchesRfc2268WithItsEffectiveKeyLength) {
    const Rc2Vector vectors[] = {
        {"0000000000000000", 63, "0000000000000000", "ebb773f993278eff"},
        {"ffffffffffffffff", 64, "ffffffffffffffff", "278b27e42e2f0d49"},
        {"3000000000000000", 64, "1000000000000001", "30649edf9be7d2c2"},
        {"88", 64, "0000000000000000", "61a8a244adacccf0"},
        {"88bca90e90875a", 64, "0000000000000000", "6ccf4308974c267f"},
        {"88bca90e90875a7f0f79c384627bafb2", 64, "0000000000000000", "1a807d272bbe5db1"},
        {"88bca90e90875a7f0f79c384627bafb2", 128, "0000000000000000", "2269552ab0f85ca6"},
        {"88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e", 129, "0000000000000000",
         "5b78d3a43dfff1f1"},
    };
    for (const Rc2Vector& v : vectors) {
        // The effective length is a setting of the keygen, so it is set again before each import.
        // Two vectors use the same 16-byte key at 64 and at 128 bits and must give different
        // ciphertexts.
        ASSERT_EQ(0, ZX(keygen_rc2_set_effective_keylen)(V, keygen_, v.effectiveBits));
        lumiqex_key* key = import_key(ZX(keygen_import_rc2_key), keygen_, hex(v.key));
        // The vectors are single 8-byte blocks, so the fill has to be off. With fill a second
        // block would follow and the text would not match.
        EXPECT_EQ(v.cipher, to_hex(crypt_all(true, key, LUMIQEX_MODE_ECB, {}, hex(v.plain), LUMIQEX_PADDING_OFF)))
            << v.key << " at " << v.effectiveBits;
        EXPECT_EQ(v.plain, to_hex(crypt_all(false, key, LUMIQEX_MODE_ECB, {}, hex(v.cipher), LUMIQEX_PADDING_OFF)));
        ZX(key_release)(V, key);
    }
}

TEST_F(StandinTest, Rc2With24ByteKeyAt128BitsRoundTripsInCbc) {
    const Bytes keyBytes = hex("0123456789abcdeffedcba98765432100011223344556677");
    const Bytes iv = hex("0102030405060708");
    const Bytes plain = text_bytes("a shared secret");
    ASSERT_EQ(0, ZX(keygen_rc2_set_effective_keylen)(V, keygen_, 128));
    lumiqex_key* key = import_key(ZX(keygen_import_rc2_key), keygen_, keyBytes);
    Bytes cipher = crypt_all(true, key, LUMIQEX_MODE_CBC, iv, plain);
    // The 15 bytes of plaintext get one byte of fill, which makes two 8-byte blocks.
    ASSERT_EQ(16u, cipher.size());

    // The same computation straight through OpenSSL's RC2-CBC.
    OSSL_LIB_CTX* libctx = OSSL_LIB_CTX_new();
    // OpenSSL 3 keeps RC2 in its legacy provider. Loading it into a separate library context
    // leaves the default context of the test process unchanged.
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(libctx, "legacy");
    EVP_CIPHER* rc2 = EVP_CIPHER_fetch(libctx, "RC2-CBC", nullptr);
    ASSERT_NE(nullptr, rc2);
    EVP_CIPHER_CTX* evp = EVP_CIPHER_CTX_new();
    size_t keyLength = 24, bits = 128;
    // Here keylen counts bytes and keybits counts bits. The two describe the same key as the
    // keygen setup above: 24 bytes, reduced to 128 effective bits.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t("keylen", &keyLength),
                           OSSL_PARAM_construct_size_t("keybits", &bits), OSSL_PARAM_construct_end()};
    // The order matters. The cipher is chosen first without a key, then the two lengths are set,
    // and only then are key and IV given, because the key schedule is computed from both lengths.
    ASSERT_EQ(1, EVP_EncryptInit_ex2(evp, rc2, nullptr, nullptr, nullptr));
    ASSERT_EQ(1, EVP_CIPHER_CTX_set_params(evp, params));
    ASSERT_EQ(1, EVP_EncryptInit_ex2(evp, nullptr, keyBytes.data(), iv.data(), nullptr));
    unsigned char expected[32];
    int n = 0, last = 0;
    EVP_EncryptUpdate(evp, expected, &n, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(evp, expected + n, &last);
    // The update writes the first 8-byte block and the final step the filled second one, so n +
    // last is 16.
    EXPECT_EQ(to_hex(expected, static_cast<std::size_t>(n + last)), to_hex(cipher));
    EVP_CIPHER_CTX_free(evp);
    // The fetched cipher comes from the provider, and the provider belongs to the library context,
    // so they are let go in the reverse of the order in which they were made.
    EVP_CIPHER_free(rc2);
    OSSL_PROVIDER_unload(legacy);
    OSSL_LIB_CTX_free(libctx);

    EXPECT_EQ(plain, crypt_all(false, key, LUMIQEX_MODE_CBC, iv, cipher));
    ZX(key_release)(V, key);
}

TEST_F(StandinTest, AesEcbMatchesFips197) {
    lumiqex_key* key = import_key(ZX(keygen_imp_aes_128_key), keygen_, hex("000102030405060708090a0b0c0d0e0f"));
    const Bytes plain = hex("00112233445566778899aabbccddeeff");
    // The expected value is one bare block, so the fill is switched off for both directions.
    EXPECT_EQ("69c4e0d86a7b0430d8cdb78070b4c55a",
              to_hex(crypt_all(true, key, LUMIQEX_MODE_ECB, {}, plain, LUMIQEX_PADDING_OFF)));
    EXPECT_EQ(to_hex(plain), to_hex(crypt_all(false, key, LUMIQEX_MODE_ECB, {}, hex("69c4e0d86a7b0430d8cdb78070b4c55a"),
                                              LUMIQEX_PADDING_OFF)));
    // ECB fills by default: one whole block gains a block of fill.
    EXPECT_EQ(32u, crypt_all(true, key, LUMIQEX_MODE_ECB, {}, plain).size());
    ZX(key_release)(V, key);
}

// NIST SP 800-38A, F.2.1 CBC-AES128.Encrypt.
const char* const kCbcKey = "2b7e151628aed2a6abf7158809cf4f3c";
const char* const kCbcIv = "000102030405060708090a0b0c0d0e0f";
// Four AES blocks, 64 bytes in all. The tests for split updates count on this length, so their
// piece sizes and output counts change with it.
const char* const kCbcPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* const kCbcCipher =
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";

TEST_F(StandinTest, AesCbcMatchesSp80038aAndRoundTripsWithFill) {
    lumiqex_key* key = import_key(ZX(keygen_imp_aes_128_key), keygen_, hex(kCbcKey));
    EXPECT_EQ(kCbcCipher, to_hex(crypt_all(true, key, LUMIQEX_MODE_CBC, hex(kCbcIv), hex(kCbcPlain),
                                           LUMIQEX_PADDING_OFF)));
    // The lengths sit on and around block boundaries. Fill is always added when encrypting, so the
    // size is (length / 16 + 1) * 16: 15 bytes give 16, 16 give 32 and 33 give 48. Even empty
    // input gives one block, made of fill only.
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 33u}) {
        Bytes plain(length, 0x5a);
        Bytes cipher = crypt_all(true, key, LUMIQEX_MODE_CBC, hex(kCbcIv), plain);
        EXPECT_EQ((length / 16 + 1) * 16, cipher.size()) << length;
        EXPECT_EQ(plain, crypt_all(false, key, LUMIQEX_MODE_CBC, hex(kCbcIv), cipher)) << length;
    }
    ZX(key_release)(V, key);
}

TEST_F(StandinTest, CbcDecryptionRefusesBadFillAndPartialBlocks) {
    lumiqex_key* key = import_key(ZX(keygen_imp_aes_128_key), keygen_, hex(kCbcKey));
    const Bytes iv = hex(kCbcIv);
    // A last block that decrypts to a fill byte of 0.
    Bytes zeroFill = crypt_all(true, key, LUMIQEX_MODE_CBC, iv, Bytes(16, 0), LUMIQEX_PADDING_OFF);
    int last = 0;
    // The fill is left at its default for decryption, so the last byte of the block is read as a
    // fill count. A count of 0 is invalid, since at least one fill byte is always present. Passing
    // last keeps the helper from treating the refusal as a failure.
    crypt_all(false, key, LUMIQEX_MODE_CBC, iv, zeroFill, -1, &last);
    EXPECT_EQ(LUMIQEX_ERR_BAD_DATA, last);
    // 17 bytes encrypt to 32. Dropping the last byte leaves 31, which is no whole number of
    // blocks, so the final step must refuse.
    Bytes cipher = crypt_all(true, key, LUMIQEX_MODE_CBC, iv, text_bytes("seventeen bytes!!"));
    cipher.pop_back();
    crypt_all(false, key, LUMIQEX_MODE_CBC, iv, cipher, -1, &last);
    EXPECT_EQ(LUMIQEX_ERR_BAD_DATA, last);
    // So does a context without fill that ends inside a block.
    crypt_all(true, key, LUMIQEX_MODE_CBC, iv, Bytes(20, 1), LUMIQEX_PADDING_OFF, &last);
    // The 20 bytes fill one block and leave 4 over. With no fill to complete them, encryption
    // cannot finish either.
    EXPECT_EQ(LUMIQEX_ERR_BAD_DATA, last);
    ZX(key_release)(V, key);
}

TEST_F(StandinTest, InitRefusesKeyModeAndIvMismatches) {
    lumiqex_key* aes = import_key(ZX(keygen_imp_aes_128_key), keygen_, hex(kCbcKey));
    lumiqex_key* rc4 = import_key(ZX(keygen_import_rc4_key), keygen_, text_bytes("Key"));
    const Bytes iv = hex(kCbcIv);
    lumiqex_crypt_ctx* ctx = nullptr;
    // A mode that does not suit the key, or is not served at all, gives the unsupported code. The
    // IV faults further down, where key and mode do agree, give the argument code.
    EXPECT_EQ(LUMIQEX_ERR_UNSUPPORTED, ZX(encrypt_init)(V, aes, LUMIQEX_MODE_RC4, nullptr, 0, &ctx));
    EXPECT_EQ(LUMIQEX_ERR_UNSUPPORTED, ZX(encrypt_init)(V, rc4, LUMIQEX_MODE_CBC, iv.data(), 8, &ctx));
    EXPECT_EQ(LUMIQEX_ERR_UNSUPPORTED, ZX(encrypt_init)(V, aes, 3072, iv.data(), 16, &ctx));
    // AES in CBC needs an IV of exactly one block. Here 8 bytes are too few, and the next call has
    // the right length but no pointer.
    EXPECT_EQ(LUMIQEX_ERR_ARGUMENT, ZX(encrypt_init)(V, aes, LUMIQEX_MODE_CBC, iv.data(), 8, &ctx));
    EXPECT_EQ(LUMIQEX_ERR_ARGUMENT, ZX(encrypt_init)(V, aes, LUMIQEX_MODE_CBC, nullptr, 16, &ctx));
    // ECB has no chain and takes no IV, so a supplied one is refused and not silently ignored.
    EXPECT_EQ(LUMIQEX_ERR_ARGUMENT, ZX(decrypt_init)(V, aes, LUMIQEX_MODE_ECB, iv.data(), 16, &ctx));
    // None of the refusals above created a context, so only the two keys need releasing.
    EXPECT_EQ(nullptr, ctx);
    ZX(key_release)(V, aes);
    ZX(key_release)(V, rc4);
}

TEST_F(StandinTest, ConnectionModeCarriesTheChainAndHoldsPartialBlocks) {
    lumiqex_key* key = import_key(ZX(keygen_imp_aes_128_key), keygen_, hex(kCbcKey));
    const Bytes iv = hex(kCbcIv), plain = hex(kCbcPlain);
    lumiqex_crypt_ctx* enc = nullptr;
    ASSERT_EQ(0, ZX(encrypt_init)(V, key, LUMIQEX_MODE_AES_CONNECTION, iv.data(), 16, &enc));
    // Pieces of 32, 8, 8, 5 and 11 bytes: the bytes out per update, asked
    // for first without output and then produced.
    const int pieces[] = {32, 8, 8, 5, 11};
    // Output appears only when a block is complete. The first 32 bytes give 32, then 8 are held
    // and give 0, the next 8 complete a block and give 16. The 5 are held again, and 11 more make
    // 16.
    const int written[] = {32, 0, 16, 0, 16};
    Bytes out(64);
    int at = 0, done = 0;
    for (int i = 0; i < 5; ++i) {
        // With a null output the update only reports how much it would write. It must not take in
        // the data, since the same piece is passed again right after and has to give the same
        // count.
        EXPECT_EQ(written[i], ZX(crypt_update)(V, enc, plain.data() + at, pieces[i], nullptr, 0)) << i;
        int n = ZX(crypt_update)(V, enc, plain.data() + at, pieces[i], out.data() + done, 64 - done);
        EXPECT_EQ(written[i], n) << i;
        at += pieces[i];
        done += n > 0 ? n : 0;
    }
    // All 64 bytes have already come out and this mode adds no fill, so nothing is left to write.
    EXPECT_EQ(0, ZX(crypt_final)(V, enc, nullptr, 0, nullptr, 0));
    EXPECT_EQ(kCbcCipher, to_hex(out));

    // Decrypting in other pieces, with no fill held back.
    lumiqex_crypt_ctx* dec = nullptr;
    ASSERT_EQ(0, ZX(decrypt_init)(V, key, LUMIQEX_MODE_AES_CONNECTION, iv.data(), 16, &dec));
    Bytes back(64);
    // Ten bytes make no block and are held, so nothing is written and the next call may write at
    // the start of back. Then 10 + 50 = 60 gives 48 and holds 12, and the last 4 complete the
    // fourth block at offset 48.
    EXPECT_EQ(0, ZX(crypt_update)(V, dec, out.data(), 10, back.data(), 64));
    EXPECT_EQ(48, ZX(crypt_update)(V, dec, out.data() + 10, 50, back.data(), 64));
    EXPECT_EQ(16, ZX(crypt_update)(V, dec, out.data() + 60, 4, back.data() + 48, 16));
    EXPECT_EQ(kCbcPlain, to_hex(back));
    ZX(crypt_release)(V, enc);
    ZX(crypt_release)(V, dec);
    ZX(key_release)(V, key);
}

TEST_F(StandinTest, ConnectionModeRecordsDecryptOnlyInTheirOrder) {
    lumiqex_key* key = import_key(ZX(keygen_imp_aes_128_key), keygen_, hex(kCbcKey));
    const Bytes iv = hex(kCbcIv);
    lumiqex_crypt_ctx* enc = nullptr;
    ASSERT_EQ(0, ZX(encrypt_init)(V, key, LUMIQEX_MODE_AES_CONNECTION, iv.data(), 16, &enc));
    // Both records have the same plaintext, so a difference between their ciphertexts can only
    // come from the chain.
    const Bytes first(32, 0x11), second(32, 0x11);
    Bytes r1(32), r2(32);
    ASSERT_EQ(32, ZX(crypt_update)(V, enc, first.data(), 32, r1.data(), 32));
    ASSERT_EQ(32, ZX(crypt_update)(V, enc, second.data(), 32, r2.data(), 32));
    EXPECT_NE(r1, r2) << "the second record continues the chain";

    // The context is an argument because its state is what the test is about: each call moves that
    // context's chain on by one record.
    auto decrypt = [&](const Bytes& record, lumiqex_crypt_ctx* dec) {
        Bytes plain(32);
        EXPECT_EQ(32, ZX(crypt_update)(V, dec, record.data(), 32, plain.data(), 32));
        return plain;
    };
    lumiqex_crypt_ctx* inOrder = nullptr;
    lumiqex_crypt_ctx* swapped = nullptr;
    ASSERT_EQ(0, ZX(decrypt_init)(V, key, LUMIQEX_MODE_AES_CONNECTION, iv.data(), 16, &inOrder));
    ASSERT_EQ(0, ZX(decrypt_init)(V, key, LUMIQEX_MODE_AES_CONNECTION, iv.data(), 16, &swapped));
    EXPECT_EQ(first, decrypt(r1, inOrder));
    EXPECT_EQ(second, decrypt(r2, inOrder));
    // This context has not seen r1, so its chain still holds the IV where the last block of r1
    // belongs. In CBC that spoils the first block of the record. The second would come out right,
    // so the record as a whole differs.
    EXPECT_NE(second, decrypt(r2, swapped));
    for (lumiqex_crypt_ctx* ctx : {enc, inOrder, swapped})
        ZX(crypt_release)(V, ctx);
    ZX(key_release)(V, key);
}

TEST_F(StandinTest, ShortAesKeyIsZeroFilled) {
    const Bytes seven = hex("01020304050607");
    lumiqex_key* shortKey = import_key(ZX(keygen_imp_aes_128_key), keygen_, seven);
    lumiqex_key* fullKey = import_key(ZX(keygen_imp_aes_128_key), keygen_, hex("01020304050607000000000000000000"));
    unsigned char* value = nullptr;
    // The exported length is the full 16 and not the 7 bytes given, so the nine zeros became part
    // of the key at import.
    ASSERT_EQ(16, ZX(key_export)(V, shortKey, &value));
    EXPECT_EQ("01020304050607000000000000000000", to_hex(value, 16));
    ZX(mem_free)(V, value);
    const Bytes block(16, 0x42);
    EXPECT_EQ(crypt_all(true, fullKey, LUMIQEX_MODE_ECB, {}, block), crypt_all(true, shortKey, LUMIQEX_MODE_ECB, {}, block));
    ZX(key_release)(V, shortKey);
    ZX(key_release)(V, fullKey);
}

TEST_F(StandinTest, KeyImportsRefuseLengthsTheAlgorithmCannotTake) {
    // Longer than the largest length tried, 257, so that each import is refused or accepted for
    // its length and no case points past the buffer.
    const Bytes bytes(300, 0x33);
    struct Case {
        ImportFn import;
        int length;
        bool accepted;
    };
    // The cases sit at the edges of what is accepted: AES up to 16 bytes, RC2 up to 128, RC4 up to
    // 256, and none of the empty keys tried. Triple DES takes 24 bytes and refuses 16.
    const Case cases[] = {
        {ZX(keygen_imp_aes_128_key), 0, false},  {ZX(keygen_imp_aes_128_key), 16, true},
        {ZX(keygen_imp_aes_128_key), 17, false}, {ZX(keygen_import_des3_key), 24, true},
        {ZX(keygen_import_des3_key), 16, false}, {ZX(keygen_import_rc2_key), 128, true},
        {ZX(keygen_import_rc2_key), 129, false}, {ZX(keygen_import_rc4_key), 256, true},
        {ZX(keygen_import_rc4_key), 0, false},   {ZX(keygen_import_rc4_key), 257, false},
    };
    for (const Case& c : cases) {
        lumiqex_key* key = nullptr;
        int result = c.import(V, keygen_, bytes.data(), c.length, &key);
        EXPECT_EQ(c.accepted ? 0 : LUMIQEX_ERR_ARGUMENT, result) << c.length;
        EXPECT_EQ(c.accepted, key != nullptr);
        // Runs for the refused cases as well, where key is still null.
        ZX(key_release)(V, key);
    }
    // RC2 allows 1 to 1024 effective bits, so 0 and 1025 are the nearest values outside.
    EXPECT_EQ(LUMIQEX_ERR_ARGUMENT, ZX(keygen_rc2_set_effective_keylen)(V, keygen_, 0));
    EXPECT_EQ(LUMIQEX_ERR_ARGUMENT, ZX(keygen_rc2_set_effective_keylen)(V, keygen_, 1025));
}

TEST_F(StandinTest, UpdateIntoTooSmallOutputKeepsTheContext) {
    lumiqex_key* key = import_key(ZX(keygen_imp_aes_128_key), keygen_, hex(kCbcKey));
    const Bytes iv = hex(kCbcIv), plain = hex(kCbcPlain);
    lumiqex_crypt_ctx* ctx = nullptr;
    ASSERT_EQ(0, ZX(encrypt_init)(V, key, LUMIQEX_MODE_CBC, iv.data(), 16, &ctx));
    ASSERT_EQ(0, ZX(crypt_padding_mode)(V, ctx, LUMIQEX_PADDING_OFF));
    Bytes out(64);
    // 40 bytes hold two whole blocks, so 32 bytes would be written and 31 are too few. The refusal
    // must not take in the input, because the next call passes the same 40 bytes again.
    EXPECT_EQ(LUMIQEX_ERR_BUFFER_TOO_SMALL, ZX(crypt_update)(V, ctx, plain.data(), 40, out.data(), 31));
    // Exactly the count written is room enough.
    EXPECT_EQ(32, ZX(crypt_update)(V, ctx, plain.data(), 40, out.data(), 32));
    // 8 bytes are still held from the update, and the final step may bring a last piece of its
    // own: 8 + 24 = 32, again one byte more than the room given. Neither this refusal nor the size
    // query after it may end the context.
    EXPECT_EQ(LUMIQEX_ERR_BUFFER_TOO_SMALL, ZX(crypt_final)(V, ctx, plain.data() + 40, 24, out.data() + 32, 31));
    EXPECT_EQ(32, ZX(crypt_final)(V, ctx, plain.data() + 40, 24, nullptr, 0));
    EXPECT_EQ(32, ZX(crypt_final)(V, ctx, plain.data() + 40, 24, out.data() + 32, 32));
    EXPECT_EQ(kCbcCipher, to_hex(out));
    // Only the final step that really wrote its bytes closes the context. From then on updates are
    // refused, though the context still has to be released.
    EXPECT_EQ(LUMIQEX_ERR_STATE, ZX(crypt_update)(V, ctx, plain.data(), 16, out.data(), 64));
    ZX(crypt_release)(V, ctx);
    ZX(key_release)(V, key);
}

TEST_F(StandinTest, DecryptFinalCountIsKnownBeforeTheBytesAreWritten) {
    lumiqex_key* key = import_key(ZX(keygen_imp_aes_128_key), keygen_, hex(kCbcKey));
    const Bytes iv = hex(kCbcIv);
    // 21 bytes of text take 11 bytes of fill, which makes the two blocks used below.
    Bytes cipher = crypt_all(true, key, LUMIQEX_MODE_CBC, iv, text_bytes("twenty-one bytes here"));
    ASSERT_EQ(32u, cipher.size());
    lumiqex_crypt_ctx* ctx = nullptr;
    ASSERT_EQ(0, ZX(decrypt_init)(V, key, LUMIQEX_MODE_CBC, iv.data(), 16, &ctx));
    // With fill, the last whole block stays held back for the final step.
    EXPECT_EQ(16, ZX(crypt_update)(V, ctx, cipher.data(), 32, nullptr, 0));
    Bytes out(32);
    ASSERT_EQ(16, ZX(crypt_update)(V, ctx, cipher.data(), 32, out.data(), 32));
    // The held block carries 21 - 16 = 5 bytes of text. That number depends on the fill, so the
    // toolkit has to decrypt the block to answer, yet must stay ready for the real final step.
    EXPECT_EQ(5, ZX(crypt_final)(V, ctx, nullptr, 0, nullptr, 0));
    // The room is checked against the 5 bytes of text and not against the whole block of 16, so 4
    // is refused and 5 is enough.
    EXPECT_EQ(LUMIQEX_ERR_BUFFER_TOO_SMALL, ZX(crypt_final)(V, ctx, nullptr, 0, out.data() + 16, 4));
    EXPECT_EQ(5, ZX(crypt_final)(V, ctx, nullptr, 0, out.data() + 16, 5));
    EXPECT_EQ("twenty-one bytes here", std::string(out.begin(), out.begin() + 21));
    ZX(crypt_release)(V, ctx);
    ZX(key_release)(V, key);
}

TEST_F(StandinTest, TripleDesMatchesSp80067) {
    lumiqex_key* key = import_key(ZX(keygen_import_des3_key), keygen_,
                                  hex("0123456789abcdef23456789abcdef01456789abcdef0123"));
    // The spelling belongs to the published vector and has to stay, since any other letter changes
    // the ciphertext. The text is 24 bytes, three whole blocks, so it can be encrypted without
    // fill.
    const Bytes plain = text_bytes("The qufck brown fox jump");
    const std::string cipher = "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900";
    EXPECT_EQ(cipher, to_hex(crypt_all(true, key, LUMIQEX_MODE_ECB, {}, plain, LUMIQEX_PADDING_OFF)));
    const Bytes iv = hex("1122334455667788");
    Bytes cbc = crypt_all(true, key, LUMIQEX_MODE_CBC, iv, plain);
    // The 24 bytes already end on a block boundary, so the default fill adds a full block of 8.
    EXPECT_EQ(32u, cbc.size());
    EXPECT_EQ(plain, crypt_all(false, key, LUMIQEX_MODE_CBC, iv, cbc));
    ZX(key_release)(V, key);
}

// --- RC4 ---------------------------------------------------------------------------

TEST_F(StandinTest, Rc4MatchesKnownVectorsAndCarriesTheStream) {
    struct Case {
        std::string key, plain, cipher;
    };
    const Case cases[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
    };
    for (const Case& c : cases) {
        lumiqex_key* key = import_key(ZX(keygen_import_rc4_key), keygen_, text_bytes(c.key));
        lumiqex_crypt_ctx* enc = nullptr;
        ASSERT_EQ(0, ZX(encrypt_init)(V, key, LUMIQEX_MODE_RC4, nullptr, 0, &enc));
        // Byte by byte: the stream goes on from one update to the next.
        Bytes out(c.plain.size());
        // RC4 has no blocks: each byte comes out at once and one byte of room is enough. Were the
        // key stream restarted for each update, only the first byte would match.
        for (std::size_t i = 0; i < c.plain.size(); ++i)
            ASSERT_EQ(1, ZX(crypt_update)(V, enc, reinterpret_cast<const unsigned char*>(&c.plain[i]), 1,
                                          out.data() + i, 1));
        EXPECT_EQ(c.cipher, to_hex(out)) << c.key;
        // A stream cipher holds nothing back, so the final step has nothing to write.
        EXPECT_EQ(0, ZX(crypt_final)(V, enc, nullptr, 0, nullptr, 0));
        ZX(crypt_release)(V, enc);
        // Decrypting in a single update also shows that the way the data is split does not affect
        // the result.
        EXPECT_EQ(text_bytes(c.plain), crypt_all(false, key, LUMIQEX_MODE_RC4, {}, hex(c.cipher)));
        ZX(key_release)(V, key);
    }
}

// --- Base64 ------------------------------------------------------------------------

TEST_F(StandinTest, Base64MatchesRfc4648BothWays) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    // Both directions return the length including a terminating NUL that they add: "f" encodes to
    // the four characters "Zg==" and returns 5, and decoding those returns 2. The empty string
    // gives 1 each way. The NUL is also what allows the decoded bytes to be read as a C string
    // below.
    for (const auto& v : vectors) {
        char* text = nullptr;
        Bytes data = text_bytes(v.first);
        ASSERT_EQ(static_cast<int>(v.second.size()) + 1,
                  ZX(base64_encode)(V, data.data(), static_cast<int>(data.size()), &text, 0));
        EXPECT_STREQ(v.second.c_str(), text);
        ZX(mem_free)(V, text);
        unsigned char* back = nullptr;
        ASSERT_EQ(static_cast<int>(v.first.size()) + 1,
                  ZX(base64_decode)(V, v.second.c_str(), static_cast<int>(v.second.size()), &back, 0));
        EXPECT_EQ(v.first, std::string(reinterpret_cast<char*>(back)));
        ZX(mem_free)(V, back);
    }
}

TEST_F(StandinTest, Base64DecodingIsStrictButSkipsWhiteSpace) {
    // The counts include the added NUL, so "foobar" gives 7. "Zh==" and "Zm9=" have proper
    // padding, but the bits left over after the last whole byte are not zero: h stands for 100001,
    // of which two bits are used and 0001 remains. Strict decoding refuses such second spellings
    // of the same bytes.
    const std::pair<std::string, int> cases[] = {
        {"Zm9v\r\nYmFy", 7}, {" Zg = = ", 2}, {"Zg", LUMIQEX_ERR_BAD_DATA},   {"Zh==", LUMIQEX_ERR_BAD_DATA},
        {"Zm9=", LUMIQEX_ERR_BAD_DATA}, {"Zg=a", LUMIQEX_ERR_BAD_DATA}, {"Z===", LUMIQEX_ERR_BAD_DATA},
        {"Zg==Zg==", LUMIQEX_ERR_BAD_DATA}, {"Zm!v", LUMIQEX_ERR_BAD_DATA}, {"=Zm9", LUMIQEX_ERR_BAD_DATA},
    };
    for (const auto& c : cases) {
        unsigned char* data = nullptr;
        EXPECT_EQ(c.second, ZX(base64_decode)(V, c.first.c_str(), static_cast<int>(c.first.size()), &data, 0))
            << c.first;
        // The output pointer is null exactly when the call fails, so mem_free gets a null in the
        // refused cases.
        EXPECT_EQ(c.second < 0, data == nullptr);
        ZX(mem_free)(V, data);
    }
    // The length bounds the text: a NUL inside it is no Base64 character.
    unsigned char* data = nullptr;
    EXPECT_EQ(LUMIQEX_ERR_BAD_DATA, ZX(base64_decode)(V, "Zg==\0AAA", 8, &data, 0));
    // The same kind of text passes when the length stops after the padding. Only the first 4
    // characters are read, and the AAAA behind them does not count.
    EXPECT_EQ(2, ZX(base64_decode)(V, "Zg==AAAA", 4, &data, 0));
    ZX(mem_free)(V, data);
}

TEST_F(StandinTest, Base64LinesFlagBreaksEvery64Characters) {
    // 100 bytes are 34 groups of up to three bytes, and 34 * 4 = 136 characters. Cut at 64 they
    // make lines of 64, 64 and 8.
    const Bytes data(100, 0xfb);
    char* lines = nullptr;
    char* flat = nullptr;
    // Each of the three lines ends in a newline, the short last one too, hence 136 + 3 and one
    // more for the NUL.
    ASSERT_EQ(136 + 3 + 1, ZX(base64_encode)(V, data.data(), 100, &lines, LUMIQEX_BASE64_LINES));
    ASSERT_EQ(136 + 1, ZX(base64_encode)(V, data.data(), 100, &flat, LUMIQEX_BASE64_ONE_LINE));
    std::string text(lines), one(flat);
    EXPECT_EQ(one.substr(0, 64) + "\n" + one.substr(64, 64) + "\n" + one.substr(128) + "\n", text);
    unsigned char* back = nullptr;
    // The newlines are skipped as white space, so the broken text decodes to the same 100 bytes,
    // plus the NUL in the count.
    ASSERT_EQ(101, ZX(base64_decode)(V, lines, static_cast<int>(text.size()), &back, 0));
    EXPECT_EQ(data, Bytes(back, back + 100));
    ZX(mem_free)(V, back);
    ZX(mem_free)(V, lines);
    ZX(mem_free)(V, flat);
    EXPECT_EQ(LUMIQEX_ERR_ARGUMENT, ZX(base64_encode)(V, data.data(), 100, &flat, 2));
}

// --- Random numbers -------------------------------------------------------------------

TEST_F(StandinTest, RandomDataFillsBuffersAndTakesSeeds) {
    unsigned char a[32] = {}, b[32] = {};
    ASSERT_EQ(0, ZX(random_data)(V, a, sizeof a));
    ZX(random_seed)(V, "some seed material", 18, 0.125);
    ASSERT_EQ(0, ZX(random_data)(V, b, sizeof b));
    // Two random 32-byte blocks are equal with a chance of 1 in 2 to the power of 256, so a match
    // would mean that the generator repeats itself or left the buffers at zero.
    EXPECT_NE(0, std::memcmp(a, b, sizeof a));
    // A request for no bytes succeeds even without a buffer, while a negative count is an argument
    // error.
    EXPECT_EQ(0, ZX(random_data)(V, nullptr, 0));
    EXPECT_EQ(LUMIQEX_ERR_ARGUMENT, ZX(random_data)(V, a, -1));
}

// --- Signatures ------------------------------------------------------------------------

namespace {

struct RsaKey {
    // Each object gets a fresh key, so no private key is stored in the tests. EVP_RSA_gen returns
    // null on failure.
    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    Bytes pkcs8() const {
        PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(pkey);
        unsigned char* der = nullptr;
        // Because der is null, OpenSSL allocates the buffer itself, and it has to be freed with
        // OPENSSL_free after copying. A failed encoding gives a negative length, which turns into
        // an empty result.
        int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
        Bytes out(der, der + (length > 0 ? length : 0));
        OPENSSL_free(der);
        PKCS8_PRIV_KEY_INFO_free(info);
        return out;
    }
    ~RsaKey() { EVP_PKEY_free(pkey); }
};

}  // namespace

TEST_F(StandinTest, SignsWithAPkcs8KeyVerifiableByOpenSsl) {
    RsaKey rsa;
    ASSERT_NE(nullptr, rsa.pkey);
    const Bytes der = rsa.pkcs8();
    lumiqex_key* key = nullptr;
    ASSERT_EQ(0, ZX(keygen_imp_p8_priv_key)(V, keygen_, der.data(), static_cast<int>(der.size()),
                                            LUMIQEX_KEYFMT_P8_DER, &key));
    unsigned char* exported = nullptr;
    // The export gives back the imported DER byte for byte and its exact length, with no NUL
    // counted as the Base64 calls do.
    ASSERT_EQ(static_cast<int>(der.size()), ZX(key_export)(V, key, &exported));
    EXPECT_EQ(0, std::memcmp(der.data(), exported, der.size()));
    ZX(mem_free)(V, exported);

    lumiqex_sign_ctx* ctx = nullptr;
    ASSERT_EQ(0, ZX(sign_init)(V, LUMIQEX_ALG_SHA256, key, &ctx));
    // The message arrives in two pieces and is verified below as one text of 14 bytes, so the
    // split must not affect the signature.
    ASSERT_EQ(0, ZX(sign_update)(V, ctx, "signed ", 7));
    ASSERT_EQ(0, ZX(sign_update)(V, ctx, "message", 7));
    unsigned char* signature = nullptr;
    int length = ZX(sign_final)(V, ctx, &signature);
    // An RSA signature is as long as the modulus: 2048 bits are 256 bytes. The buffer comes from
    // the toolkit and goes back through mem_free. No sign_release follows a successful sign_final
    // here, unlike the digest and cipher contexts.
    ASSERT_EQ(256, length);

    EVP_MD_CTX* verify = EVP_MD_CTX_new();
    // Verification goes straight through OpenSSL with the original key, so an error shared by the
    // toolkit's own signing and checking could not hide. For an RSA key the default padding here
    // is PKCS #1 v1.5.
    ASSERT_EQ(1, EVP_DigestVerifyInit(verify, nullptr, EVP_sha256(), nullptr, rsa.pkey));
    EXPECT_EQ(1, EVP_DigestVerify(verify, signature, static_cast<size_t>(length),
                                  reinterpret_cast<const unsigned char*>("signed message"), 14));
    EVP_MD_CTX_free(verify);
    ZX(mem_free)(V, signature);
    ZX(key_release)(V, key);
}

TEST_F(StandinTest, SigningRefusesOtherKeysAndAlgorithms) {
    RsaKey rsa;
    Bytes der = rsa.pkcs8();
    lumiqex_key* key = nullptr;
    EXPECT_EQ(LUMIQEX_ERR_UNSUPPORTED, ZX(keygen_imp_p8_priv_key)(V, keygen_, der.data(),
                                                                  static_cast<int>(der.size()), 4, &key));
    // The DER itself stays valid and merely ends one byte early, so the import has to compare the
    // parsed length with the given one. The byte is removed again for the import that must
    // succeed.
    der.push_back(0);
    EXPECT_EQ(LUMIQEX_ERR_BAD_DATA, ZX(keygen_imp_p8_priv_key)(V, keygen_, der.data(),
                                                               static_cast<int>(der.size()),
                                                               LUMIQEX_KEYFMT_P8_DER, &key))
        << "trailing bytes";
    der.pop_back();
    ASSERT_EQ(0, ZX(keygen_imp_p8_priv_key)(V, keygen_, der.data(), static_cast<int>(der.size()),
                                            LUMIQEX_KEYFMT_P8_DER, &key));
    lumiqex_key* aes = import_key(ZX(keygen_imp_aes_128_key), keygen_, hex(kCbcKey));
    lumiqex_sign_ctx* ctx = nullptr;
    EXPECT_EQ(LUMIQEX_ERR_UNSUPPORTED, ZX(sign_init)(V, LUMIQEX_ALG_SHA256, aes, &ctx));
    // MD5 is served as a digest but not for signatures, so the refusal comes from signing and not
    // from an unknown algorithm.
    EXPECT_EQ(LUMIQEX_ERR_UNSUPPORTED, ZX(sign_init)(V, LUMIQEX_ALG_MD5, key, &ctx));
    unsigned char* signature = nullptr;
    // A null context gives the plain -1, and the output pointer stays null, so there is no
    // signature to free.
    EXPECT_EQ(-1, ZX(sign_final)(V, nullptr, &signature));
    EXPECT_EQ(nullptr, signature);
    // An abandoned context is released on its own.
    ASSERT_EQ(0, ZX(sign_init)(V, LUMIQEX_ALG_SHA1, key, &ctx));
    ZX(sign_release)(V, ctx);
    ZX(key_release)(V, aes);
    ZX(key_release)(V, key);
}

// --- Threads ---------------------------------------------------------------------------

TEST_F(StandinTest, ThreadsWorkOnTheirOwnObjectsAtOnce) {
    // One key is shared by all threads and only read, while each thread makes its own digest and
    // cipher contexts inside the helpers.
    lumiqex_key* key = import_key(ZX(keygen_imp_aes_128_key), keygen_, hex(kCbcKey));
    std::vector<std::thread> threads;
    // Each thread writes only its own element, and the vector is not resized while they run.
    // Elements of type int can be written independently, which the packed bits of a vector of bool
    // could not.
    std::vector<int> good(8, 0);
    // t is captured by value because the loop changes it while earlier threads are already
    // running. The rest is captured by reference and outlives the threads, which are joined below.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                bool ok = digest_hex(LUMIQEX_ALG_SHA1, text_bytes("abc")) == "a9993e364706816aba3e25717850c26c9cd0d89d";
                Bytes c = crypt_all(true, key, LUMIQEX_MODE_CBC, hex(kCbcIv), hex(kCbcPlain), LUMIQEX_PADDING_OFF);
                unsigned char r[16];
                ok = ok && to_hex(c) == kCbcCipher && ZX(random_data)(V, r, 16) == 0;
                // Adds 1 only if digest, ciphertext and random data were all right in this round,
                // so a thread without errors ends at 50.
                good[t] += ok;
            }
        });
    // The joins have to come before the counts are read and the key is released, since the threads
    // use both until they end.
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(50, good[t]) << t;
    ZX(key_release)(V, key);
}

// --- Through the agent library's loader -----------------------------------------------
// The loader finds the stand-in in the toolkit home of ZXPKIHOME and the
// agent library's exported entry points reach it by slot.

TEST(StandinThroughLoader, EntryPointsReachTheToolkitFoundThroughZxpkihome) {
    // The calls here go to the exported entry points and not through ZX, so Toolkit is never
    // opened and the loader has to find the library by itself.
    ASSERT_EQ(0, lumiqex_lib_init_2(V, LUMIQEX_LIB_FIPS_ONLY, nullptr));
    EXPECT_EQ(LUMIQEX_LIB_FIPS_ONLY, lumiqex_lib_get_mode(V));
    lumiqex_digest_ctx* ctx = nullptr;
    ASSERT_EQ(0, lumiqex_digest_init(V, LUMIQEX_ALG_SHA256, &ctx));
    ASSERT_EQ(0, lumiqex_digest_update(V, ctx, "abc", 3));
    unsigned char out[32];
    ASSERT_EQ(32, lumiqex_digest_final(V, ctx, out, sizeof out));
    lumiqex_digest_release(V, ctx);
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", to_hex(out, 32));

    // The sub-library loaders got the toolkit's directory and file.
    void* self = dlopen(library_path().c_str(), RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so a null would
    // mean the loader took another file or none. The handle also keeps the library mapped after
    // the last termination, so its unload records can still be read.
    ASSERT_NE(nullptr, self) << "the loader opened the library in the toolkit home";
    auto get = reinterpret_cast<int (*)(int, zxpki_standin_loader_call*)>(dlsym(self, "zxpki_standin_loader_call_get"));
    auto unloads = reinterpret_cast<int (*)(int, int*)>(dlsym(self, "zxpki_standin_unload_calls"));
    std::string file = library_path();
    // The + 1 keeps the closing slash, which the directory passed to the thread loader has as
    // well.
    std::string directory = file.substr(0, file.rfind('/') + 1);
    zxpki_standin_loader_call call{};
    ASSERT_EQ(0, get(LUMIQEX_SLOT_THREAD_LOADER, &call));
    EXPECT_EQ(directory, call.path);
    EXPECT_EQ(337, call.version);
    ASSERT_EQ(0, get(LUMIQEX_SLOT_CRYPTO_LOADER, &call));
    EXPECT_EQ(file, call.path);
    ASSERT_EQ(0, get(LUMIQEX_SLOT_SSL_LOADER, &call));
    EXPECT_EQ(file, call.path);

    // The last termination unloads: the unload entries ran and the entry
    // points answer as for an empty table.
    EXPECT_EQ(0, lumiqex_lib_term(V));
    // Each unload entry must have run exactly once, with the interface version as its argument.
    // The start value of 0 shows that the version was really written.
    for (int slot : {LUMIQEX_SLOT_UNLOAD_1, LUMIQEX_SLOT_UNLOAD_3, LUMIQEX_SLOT_UNLOAD_5}) {
        int version = 0;
        EXPECT_EQ(1, unloads(slot, &version)) << slot;
        EXPECT_EQ(337, version);
    }
    // The loader has dropped its table by now, so this fails even though self still holds the
    // library open.
    EXPECT_EQ(-1, lumiqex_digest_init(V, LUMIQEX_ALG_SHA256, &ctx));
    // Comes last because the looked-up functions live in this library and may not be called once
    // it is closed.
    dlclose(self);
}

TEST(StandinThroughLoader, UnloadsCleanlyAndLoadsAgain) {
    // Full unload closes the library (its OpenSSL state released with it);
    // a new load starts afresh.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(0, lumiqex_lib_init_2(V, LUMIQEX_LIB_NORMAL, nullptr)) << round;
        unsigned char random[8];
        EXPECT_EQ(0, lumiqex_random_data(V, random, sizeof random));
        lumiqex_keygen* keygen = nullptr;
        ASSERT_EQ(0, lumiqex_create_keygen(V, &keygen));
        lumiqex_key* key = nullptr;
        // The count of 3 leaves out the literal's NUL, which would otherwise become part of the
        // key and change the stream.
        ASSERT_EQ(0, lumiqex_keygen_import_rc4_key(V, keygen, reinterpret_cast<const unsigned char*>("Key"), 3, &key));
        lumiqex_crypt_ctx* ctx = nullptr;
        ASSERT_EQ(0, lumiqex_encrypt_init(V, key, LUMIQEX_MODE_RC4, nullptr, 0, &ctx));
        unsigned char out[9];
        EXPECT_EQ(9, lumiqex_crypt_update(V, ctx, reinterpret_cast<const unsigned char*>("Plaintext"), 9, out, 9));
        EXPECT_EQ("bbf316e8d940af0ad3", to_hex(out, 9));
        lumiqex_crypt_release(V, ctx);
        lumiqex_key_release(V, key);
        lumiqex_keygen_release(V, keygen);
        // Key, keygen and context are released first, because this call ends the only
        // initialisation of the round and unloads the toolkit that made them.
        EXPECT_EQ(0, lumiqex_lib_term(V));
        // A null shows that no handle is left. This relies on the test having a process of its
        // own: Toolkit keeps its handle open once it has one, and that would hold the library in
        // memory.
        EXPECT_EQ(nullptr, dlopen(library_path().c_str(), RTLD_NOW | RTLD_NOLOAD)) << "closed after the last unload";
    }
}
