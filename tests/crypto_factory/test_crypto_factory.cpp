// The crypto factory over the stand-in toolkit, with a companion library
// "vqgda" of our own on LD_LIBRARY_PATH. OpenSSL computes the expected
// values independently.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "CryptoFactory.h"
#include "CryptoPromptLoop.h"
#include "LumiqCryptoProvider.h"
#include "VqFips140Mode.h"
#include "VqTempDir.h"

namespace {

// Exercises crypto objects obtained from theCryptoFactory() and compares results, error codes and
// the environment record shared between libraries. Helpers wrap byte vectors as DataItem_t views,
// give factory objects an owner and load keys, so that a typical test goes from factory to key to
// cipher or hash and checks the bytes that come out. Companion reads or plants the shared
// environment from outside. Several tests expect no environment, or no primary provider, before
// their own first call; since the factory and environment belong to the whole process, such tests
// need a fresh process each.
typedef std::vector<unsigned char> Bytes;

Bytes BytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// The item borrows the vector's memory, so the vector must outlive it and must not be resized
// while the item is in use. The non-const reference also stops a temporary from being passed.
DataItem_t ItemOf(Bytes& bytes)
{
    return {bytes.data(), static_cast<uint32_t>(bytes.size())};
}

Bytes OpenSslDigest(const EVP_MD* md, const Bytes& data)
{
    // Starts with room for the largest digest OpenSSL can produce, then shrinks to the length
    // reported, for example 20 bytes for SHA-1.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr);
    out.resize(length);
    return out;
}

// The companion library as another library of the process sees it: the
// same loaded object the crypto library opens by name.
class Companion {
public:
    // Opening a library that is already loaded only raises its reference count, so the pointers
    // read here are the ones the crypto library works with. The destructor gives that one
    // reference back.
    Companion() : m_handle(dlopen("libvqgda.so", RTLD_NOW)) {}
    ~Companion()
    {
        if (m_handle != nullptr)
            dlclose(m_handle);
    }
    bool loaded() const { return m_handle != nullptr; }

    CryptoEnv_t* shared() const { return static_cast<CryptoEnv_t*>(call<void* (*)()>("VqGdapGet")()); }
    // Replaces the shared pointer. The begin call opens an access and the end call stores the new
    // pointer and closes it, so the two must stay paired and in this order.
    void publish(CryptoEnv_t* env) const
    {
        call<void* (*)()>("VqGdapBeginSet")();
        call<void (*)(void*)>("VqGdapEndSet")(env);
    }
    // The fixture counts both kinds of call; the difference is the number of accesses begun and
    // not yet ended, and zero means they balance.
    int openAccesses() const
    {
        return call<int (*)()>("VqGdaFixture_Begins")() - call<int (*)()>("VqGdaFixture_Ends")();
    }

private:
    // dlsym yields an untyped address, so nothing checks Fn: it must match the real signature of
    // the named entry.
    template <typename Fn>
    Fn call(const char* name) const
    {
        return reinterpret_cast<Fn>(dlsym(m_handle, name));
    }

    void* m_handle;
};

// Takes ownership of an object from the factory. A null result stays a null pointer, which lets
// tests compare it with nullptr directly.
template <typename T>
std::unique_ptr<T> Own(T* object)
{
    return std::unique_ptr<T>(object);
}

// The value is taken by copy because ItemOf needs a modifiable vector. A type that yields no
// object comes back as null, for the caller to check.
std::unique_ptr<CCryptoKey> KeyWith(CryptoKeyType_t type, Bytes value, bool exportable = true)
{
    auto key = Own(theCryptoFactory().NewKey(type));
    if (key) {
        DataItem_t item = ItemOf(value);
        // EXPECT and not ASSERT, because a fatal GoogleTest assertion can only be used in a
        // function returning void. A refused value is reported, but the key is still returned.
        EXPECT_EQ(key->SetKey(&item, exportable), CRYPTO_SUCCESS);
    }
    return key;
}

// Runs one whole encryption or decryption with a fresh operation.
Bytes RunCipher(CCryptoCipher& cipher, bool encrypting, Bytes iv, Bytes in)
{
    DataItem_t ivItem = ItemOf(iv);
    // An empty vector stands for no IV and becomes a null argument, which is what RC4 requires;
    // the block ciphers refuse null.
    DataItem_t* ivArg = iv.empty() ? nullptr : &ivItem;
    EXPECT_EQ(encrypting ? cipher.EncryptInit(ivArg) : cipher.DecryptInit(ivArg), CRYPTO_SUCCESS);
    // Leaves room for padding when encrypting: 37 bytes of input get 53 bytes of output space, of
    // which a cipher with 8-byte blocks fills 40.
    Bytes out(in.size() + 16);
    DataItem_t inItem = ItemOf(in);
    DataItem_t outItem = ItemOf(out);
    EXPECT_EQ(encrypting ? cipher.Encrypt(&inItem, &outItem) : cipher.Decrypt(&inItem, &outItem),
              CRYPTO_SUCCESS);
    // On success the item's size has changed from the capacity to the number of bytes written, so
    // this cuts off the unused end.
    out.resize(outItem.size);
    return out;
}

const Bytes kKey24 = BytesOf("0123456789abcdefghijklmn");
// Long enough for RC4, and used elsewhere as a value too short for a 3DES key.
const Bytes kKey16 = BytesOf("0123456789abcdef");
const Bytes kIv8 = BytesOf("initvect");
// 37 is deliberately no multiple of 8: it makes four full blocks and 5 bytes over, so block
// ciphers must pad it to 40. Tests below rely on these numbers.
const Bytes kText = BytesOf("a plaintext of thirty-seven bytes....");

}  // namespace

// Digests the same text twice on one object, first in a single call and then in two pieces. Equal
// results show that nothing of the first digest leaks into the second.
TEST(CryptoFactory, HashesMatchAnIndependentDigestAndCanDigestAgain)
{
    struct Case {
        CryptoHash_t type;
        const EVP_MD* md;
    };
    const Case cases[] = {{CRYPTO_HASH_SHA1, EVP_sha1()},
                          {CRYPTO_HASH_MD5, EVP_md5()},
                          {CRYPTO_HASH_SHA256, EVP_sha256()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto hash = Own(theCryptoFactory().NewHash(c.type));
        ASSERT_TRUE(hash);
        Bytes in = kText;
        // Sized for SHA-256, the longest of the three. The shorter digests set the item's size to
        // 20 or 16, and the vector is cut to that before comparing.
        Bytes out(32);
        DataItem_t inItem = ItemOf(in);
        DataItem_t outItem = ItemOf(out);
        ASSERT_EQ(hash->Digest(&inItem, &outItem), CRYPTO_SUCCESS);
        out.resize(outItem.size);
        EXPECT_EQ(out, OpenSslDigest(c.md, kText));

        // A second digest in pieces on the same object.
        Bytes head(kText.begin(), kText.begin() + 5), tail(kText.begin() + 5, kText.end());
        DataItem_t headItem = ItemOf(head), tailItem = ItemOf(tail);
        Bytes again(32);
        DataItem_t againItem = ItemOf(again);
        ASSERT_EQ(hash->DigestInit(), CRYPTO_SUCCESS);
        ASSERT_EQ(hash->DigestUpdate(&headItem), CRYPTO_SUCCESS);
        ASSERT_EQ(hash->DigestUpdate(&tailItem), CRYPTO_SUCCESS);
        ASSERT_EQ(hash->DigestFinal(&againItem), CRYPTO_SUCCESS);
        again.resize(againItem.size);
        EXPECT_EQ(again, out);
    }
}

TEST(CryptoFactory, DigestFinalIntoTooSmallItemKeepsTheDigestOpen)
{
    auto hash = Own(theCryptoFactory().NewHash(CRYPTO_HASH_SHA256));
    ASSERT_TRUE(hash);
    Bytes in = kText;
    DataItem_t inItem = ItemOf(in);
    // No DigestInit comes first: a new hash object accepts data at once.
    ASSERT_EQ(hash->DigestUpdate(&inItem), CRYPTO_SUCCESS);
    // One byte less than a SHA-256 digest needs.
    Bytes small(31);
    DataItem_t smallItem = ItemOf(small);
    EXPECT_EQ(hash->DigestFinal(&smallItem), CRYPTO_ERR_BUFFER_TOO_SMALL);
    // The failed call sets the size to zero, so the same item can't be used for another try; a new
    // one with its full capacity is built below.
    EXPECT_EQ(smallItem.size, 0u);
    Bytes out(32);
    DataItem_t outItem = ItemOf(out);
    ASSERT_EQ(hash->DigestFinal(&outItem), CRYPTO_SUCCESS);
    EXPECT_EQ(out, OpenSslDigest(EVP_sha256(), kText));
    // Success closes the digest. A further final call has nothing to finish and must not hand out
    // the old result again.
    EXPECT_EQ(hash->DigestFinal(&outItem), CRYPTO_ERR_NOT_INITIALISED);
}

// Valid enumerators without a provider and values outside the handled range are treated alike: the
// factory returns null and doesn't throw.
TEST(CryptoFactory, TypesNoProviderServesGiveNoObject)
{
    CCryptoFactory& factory = theCryptoFactory();
    EXPECT_EQ(Own(factory.NewKey(CRYPTO_KEY_AES128)), nullptr);
    EXPECT_EQ(Own(factory.NewKey(CRYPTO_KEY_PKCS8)), nullptr);
    EXPECT_EQ(Own(factory.NewCipher(static_cast<CryptoCipher_t>(3))), nullptr);
    EXPECT_EQ(Own(factory.NewHash(static_cast<CryptoHash_t>(3))), nullptr);
    EXPECT_EQ(Own(factory.NewRandom(static_cast<CryptoRandom_t>(2))), nullptr);
    EXPECT_EQ(Own(factory.NewTokenObject()), nullptr);
    EXPECT_EQ(factory.GetTokenPtr(), nullptr);

    // Objects that are made carry their class, provider kind and provider.
    // CipherRefusesForeignKeysAndWrongIvs depends on the kind being recorded on the key.
    auto key = Own(factory.NewKey(CRYPTO_KEY_3DES));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->m_classType, CRYPTO_CLASS_KEY);
    EXPECT_EQ(key->m_providerKind, CRYPTO_PROVIDER_TOOLKIT);
    EXPECT_EQ(key->m_provider, &theLUMIQCryptoProvider());
}

TEST(CryptoFactory, CiphersRoundTripAndThreeDesMatchesAnIndependentCbc)
{
    struct Case {
        CryptoCipher_t cipher;
        CryptoKeyType_t key;
        Bytes value;
        Bytes iv;
    };
    // RC4 is a stream cipher, so it has no IV and its output stays at 37 bytes; the two block
    // ciphers give 40.
    const Case cases[] = {{CRYPTO_CIPHER_RC2, CRYPTO_KEY_RC2, kKey24, kIv8},
                          {CRYPTO_CIPHER_RC4, CRYPTO_KEY_RC4, kKey16, {}},
                          {CRYPTO_CIPHER_3DES, CRYPTO_KEY_3DES, kKey24, kIv8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cipher);
        auto key = KeyWith(c.key, c.value);
        auto cipher = Own(theCryptoFactory().NewCipher(c.cipher));
        ASSERT_TRUE(key && cipher);
        // The cipher is given a bare pointer and the test keeps ownership, so the key is held in a
        // variable that lives as long as the cipher is used.
        ASSERT_EQ(cipher->SetKey(key.get()), CRYPTO_SUCCESS);
        const Bytes encrypted = RunCipher(*cipher, true, c.iv, kText);
        EXPECT_NE(encrypted, kText);
        EXPECT_EQ(encrypted.size(), c.cipher == CRYPTO_CIPHER_RC4 ? kText.size() : 40u);
        EXPECT_EQ(RunCipher(*cipher, false, c.iv, encrypted), kText);

        if (c.cipher == CRYPTO_CIPHER_3DES) {
            // 45 bytes are enough: the update writes 32 into n and the final call adds one padded
            // block of 8 as tail, 40 in all. A round trip alone would not notice a wrong mode or
            // padding that both directions share.
            Bytes expected(kText.size() + 8);
            int n = 0, tail = 0;
            EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
            EVP_EncryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, c.value.data(), c.iv.data());
            EVP_EncryptUpdate(ctx, expected.data(), &n, kText.data(), static_cast<int>(kText.size()));
            EVP_EncryptFinal_ex(ctx, expected.data() + n, &tail);
            EVP_CIPHER_CTX_free(ctx);
            expected.resize(static_cast<size_t>(n + tail));
            EXPECT_EQ(encrypted, expected);
        }
    }
}

// Covers refusals before any data is processed. The refused calls must leave the cipher usable, as
// the matching RC2 key is still accepted on the same object afterwards.
TEST(CryptoFactory, CipherRefusesForeignKeysAndWrongIvs)
{
    auto rc2 = Own(theCryptoFactory().NewCipher(CRYPTO_CIPHER_RC2));
    auto rc4 = Own(theCryptoFactory().NewCipher(CRYPTO_CIPHER_RC4));
    ASSERT_TRUE(rc2 && rc4);
    Bytes iv = kIv8;
    DataItem_t ivItem = ItemOf(iv);
    EXPECT_EQ(rc2->EncryptInit(&ivItem), CRYPTO_ERR_NOT_INITIALISED) << "no key yet";

    // A key of another algorithm would run that algorithm under this name.
    auto des3 = KeyWith(CRYPTO_KEY_3DES, kKey24);
    EXPECT_EQ(rc2->SetKey(des3.get()), CRYPTO_ERR_BAD_ARGUMENT);
    EXPECT_EQ(rc2->SetKey(nullptr), CRYPTO_ERR_BAD_ARGUMENT);
    // Right algorithm and a valid value; only the provider kind is altered, so the refusal can
    // come from nothing else.
    auto foreign = KeyWith(CRYPTO_KEY_RC2, kKey24);
    foreign->m_providerKind = CRYPTO_PROVIDER_PKCS11;
    EXPECT_EQ(rc2->SetKey(foreign.get()), CRYPTO_ERR_BAD_ARGUMENT);

    auto rc2Key = KeyWith(CRYPTO_KEY_RC2, kKey24);
    ASSERT_EQ(rc2->SetKey(rc2Key.get()), CRYPTO_SUCCESS);
    // RC2 works in 8-byte blocks and needs an IV of exactly that length, so both a missing one and
    // one of 16 bytes are refused.
    Bytes longIv(16, 1);
    DataItem_t longIvItem = ItemOf(longIv);
    EXPECT_EQ(rc2->EncryptInit(nullptr), CRYPTO_ERR_BAD_ARGUMENT);
    EXPECT_EQ(rc2->EncryptInit(&longIvItem), CRYPTO_ERR_BAD_ARGUMENT);

    auto rc4Key = KeyWith(CRYPTO_KEY_RC4, kKey16);
    ASSERT_EQ(rc4->SetKey(rc4Key.get()), CRYPTO_SUCCESS);
    EXPECT_EQ(rc4->EncryptInit(&ivItem), CRYPTO_ERR_BAD_ARGUMENT) << "a stream cipher takes no IV";
}

// Walks through the states of a cipher object: idle, active after an init call, and idle again
// after the final call. RC4 has a further limit, since its key stream can't be started twice in
// one direction.
TEST(CryptoFactory, CipherOperationStates)
{
    auto rc4Key = KeyWith(CRYPTO_KEY_RC4, kKey16);
    auto rc4 = Own(theCryptoFactory().NewCipher(CRYPTO_CIPHER_RC4));
    ASSERT_TRUE(rc4Key && rc4);
    ASSERT_EQ(rc4->SetKey(rc4Key.get()), CRYPTO_SUCCESS);
    const Bytes encrypted = RunCipher(*rc4, true, {}, kText);
    EXPECT_EQ(rc4->EncryptInit(nullptr), CRYPTO_ERR_ALREADY) << "the key stream runs once";
    // Encryption and decryption are used up separately: the finished encryption doesn't stop the
    // one decryption on the same object, but a second decryption is refused like a second
    // encryption.
    EXPECT_EQ(RunCipher(*rc4, false, {}, encrypted), kText);
    EXPECT_EQ(rc4->DecryptInit(nullptr), CRYPTO_ERR_ALREADY);

    auto rc2Key = KeyWith(CRYPTO_KEY_RC2, kKey24);
    auto rc2 = Own(theCryptoFactory().NewCipher(CRYPTO_CIPHER_RC2));
    ASSERT_EQ(rc2->SetKey(rc2Key.get()), CRYPTO_SUCCESS);
    Bytes iv = kIv8;
    DataItem_t ivItem = ItemOf(iv);
    ASSERT_EQ(rc2->EncryptInit(&ivItem), CRYPTO_SUCCESS);
    // While an operation is open, neither direction can be started, so a stray init call can't
    // discard data already fed in.
    EXPECT_EQ(rc2->EncryptInit(&ivItem), CRYPTO_ERR_ACTIVE);
    EXPECT_EQ(rc2->DecryptInit(&ivItem), CRYPTO_ERR_ACTIVE);

    // 37 bytes give 32 at once: an output of 31 is refused and the
    // operation goes on.
    Bytes in = kText;
    DataItem_t inItem = ItemOf(in);
    Bytes small(31);
    DataItem_t smallItem = ItemOf(small);
    EXPECT_EQ(rc2->EncryptUpdate(&inItem, &smallItem), CRYPTO_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(smallItem.size, 0u);
    // Still active, which shows that the refused update didn't end the operation. The full input
    // is passed again below, and since the result decrypts to the text once, the refused call
    // can't have consumed it.
    EXPECT_EQ(rc2->EncryptInit(&ivItem), CRYPTO_ERR_ACTIVE);
    Bytes out(48);
    DataItem_t head = {out.data(), 48};
    ASSERT_EQ(rc2->EncryptUpdate(&inItem, &head), CRYPTO_SUCCESS);
    EXPECT_EQ(head.size, 32u);
    // The final block goes right behind the 32 bytes already written. The 5 bytes left over plus 3
    // of padding make 8, for 40 bytes in total.
    DataItem_t tail = {out.data() + 32, 16};
    ASSERT_EQ(rc2->EncryptFinal(&tail), CRYPTO_SUCCESS);
    EXPECT_EQ(tail.size, 8u);
    EXPECT_EQ(rc2->EncryptFinal(&tail), CRYPTO_ERR_NOT_INITIALISED);
    out.resize(40);
    EXPECT_EQ(RunCipher(*rc2, false, kIv8, out), kText) << "a new operation once the first ended";
}

TEST(CryptoFactory, KeyValuesAreSetOnceAndExportedOnlyWhenAllowed)
{
    auto key = Own(theCryptoFactory().NewKey(CRYPTO_KEY_3DES));
    ASSERT_TRUE(key);
    Bytes out(24);
    DataItem_t outItem = ItemOf(out);
    // The same item is used again for the successful GetKey below, so this failure must leave its
    // size at 24.
    EXPECT_EQ(key->GetKey(&outItem), CRYPTO_ERR_NOT_INITIALISED);
    Bytes shortValue = kKey16;
    DataItem_t shortItem = ItemOf(shortValue);
    // A 3DES key needs 24 bytes. The refused attempts with 16 bytes and with null leave the key
    // empty, so the proper value can still be set.
    EXPECT_EQ(key->SetKey(&shortItem, true), CRYPTO_ERR_BAD_ARGUMENT);
    EXPECT_EQ(key->SetKey(nullptr, true), CRYPTO_ERR_BAD_ARGUMENT);
    Bytes value = kKey24;
    DataItem_t valueItem = ItemOf(value);
    ASSERT_EQ(key->SetKey(&valueItem, true), CRYPTO_SUCCESS);
    EXPECT_EQ(key->SetKey(&valueItem, true), CRYPTO_ERR_ALREADY);
    // Generating counts as setting: it must not replace a value that is already there, as a cipher
    // could be using it.
    EXPECT_EQ(key->GenerateKey(true), CRYPTO_ERR_ALREADY);
    ASSERT_EQ(key->GetKey(&outItem), CRYPTO_SUCCESS);
    EXPECT_EQ(out, kKey24);
    Bytes small(23);
    DataItem_t smallItem = ItemOf(small);
    // One byte short of the key. Here a small buffer is a bad argument, unlike the digest calls,
    // which answer CRYPTO_ERR_BUFFER_TOO_SMALL.
    EXPECT_EQ(key->GetKey(&smallItem), CRYPTO_ERR_BAD_ARGUMENT);
    char label[] = "DARV:VQ:HostKey";
    EXPECT_EQ(key->LoadTokenKey(label), CRYPTO_ERR_UNSUPPORTED_TYPE);
    EXPECT_EQ(key->Clear(), CRYPTO_ERR_NOT_SUPPORTED);

    // The export flag is fixed when the value is set, and GetKey obeys it even with a large enough
    // buffer.
    auto hidden = KeyWith(CRYPTO_KEY_RC2, kKey24, false);
    EXPECT_EQ(hidden->GetKey(&outItem), CRYPTO_ERR_NOT_EXPORTABLE);
}

// Two generated keys must differ, and a generated key must work in a cipher just as one set by
// value does.
TEST(CryptoFactory, GeneratedKeysAreFreshAndWork)
{
    auto a = Own(theCryptoFactory().NewKey(CRYPTO_KEY_3DES));
    auto b = Own(theCryptoFactory().NewKey(CRYPTO_KEY_3DES));
    ASSERT_EQ(a->GenerateKey(true), CRYPTO_SUCCESS);
    ASSERT_EQ(b->GenerateKey(true), CRYPTO_SUCCESS);
    Bytes va(24), vb(24);
    DataItem_t ia = ItemOf(va), ib = ItemOf(vb);
    ASSERT_EQ(a->GetKey(&ia), CRYPTO_SUCCESS);
    ASSERT_EQ(b->GetKey(&ib), CRYPTO_SUCCESS);
    EXPECT_NE(va, vb);

    auto cipher = Own(theCryptoFactory().NewCipher(CRYPTO_CIPHER_3DES));
    ASSERT_EQ(cipher->SetKey(a.get()), CRYPTO_SUCCESS);
    const Bytes encrypted = RunCipher(*cipher, true, kIv8, kText);
    EXPECT_EQ(RunCipher(*cipher, false, kIv8, encrypted), kText);
}

// Reaches the digest of a key in two ways, through GetKeyDigest and by feeding the key to a hash
// object, and requires both to equal OpenSSL's digest of the raw 24 bytes.
TEST(CryptoFactory, KeyDigestsAreDigestsOfTheKeyValue)
{
    auto key = KeyWith(CRYPTO_KEY_RC2, kKey24);
    struct Case {
        CryptoHash_t type;
        const EVP_MD* md;
    };
    for (const Case& c : {Case{CRYPTO_HASH_SHA1, EVP_sha1()}, Case{CRYPTO_HASH_MD5, EVP_md5()},
                          Case{CRYPTO_HASH_SHA256, EVP_sha256()}}) {
        SCOPED_TRACE(c.type);
        Bytes out(32);
        DataItem_t outItem = ItemOf(out);
        ASSERT_EQ(key->GetKeyDigest(c.type, &outItem), CRYPTO_SUCCESS);
        out.resize(outItem.size);
        EXPECT_EQ(out, OpenSslDigest(c.md, kKey24));

        auto hash = Own(theCryptoFactory().NewHash(c.type));
        Bytes fed(32);
        DataItem_t fedItem = ItemOf(fed);
        ASSERT_EQ(hash->DigestKey(key.get()), CRYPTO_SUCCESS);
        ASSERT_EQ(hash->DigestFinal(&fedItem), CRYPTO_SUCCESS);
        fed.resize(fedItem.size);
        EXPECT_EQ(fed, out);
    }

    // One byte short of SHA-1's 20. The 0xAA filling makes the zeroing visible; a vector of zeros
    // would pass even if the call never touched it.
    Bytes small(19, 0xAA);
    DataItem_t smallItem = ItemOf(small);
    EXPECT_EQ(key->GetKeyDigest(CRYPTO_HASH_SHA1, &smallItem), CRYPTO_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(smallItem.size, 0u);
    EXPECT_EQ(small, Bytes(19, 0)) << "a failed digest leaves the item zeroed";
    Bytes out(32);
    DataItem_t outItem = ItemOf(out);
    EXPECT_EQ(key->GetKeyDigest(static_cast<CryptoHash_t>(7), &outItem), CRYPTO_ERR_UNSUPPORTED_TYPE);
    // A missing item is reported as a buffer that is too small, not as a bad argument.
    EXPECT_EQ(key->GetKeyDigest(CRYPTO_HASH_SHA1, nullptr), CRYPTO_ERR_BUFFER_TOO_SMALL);

    auto hidden = KeyWith(CRYPTO_KEY_RC2, kKey24, false);
    // Earlier calls may have changed the size in this item, so it is rebuilt with the full 32
    // bytes; the refusal then comes from the export flag and not from the space.
    outItem = ItemOf(out);
    EXPECT_EQ(hidden->GetKeyDigest(CRYPTO_HASH_SHA1, &outItem), CRYPTO_ERR_NOT_EXPORTABLE);
    auto hash = Own(theCryptoFactory().NewHash(CRYPTO_HASH_SHA1));
    // A digest reveals something about the value, so a key that can't be exported is refused on
    // this path too.
    EXPECT_EQ(hash->DigestKey(hidden.get()), CRYPTO_ERR_NOT_EXPORTABLE);
}

TEST(CryptoFactory, RandomBytesDifferAndRandomIntsAreNeverNegative)
{
    auto random = Own(theCryptoFactory().NewRandom(CRYPTO_RANDOM_1));
    ASSERT_TRUE(random);
    Bytes seed = BytesOf("some seed material");
    DataItem_t seedItem = ItemOf(seed);
    EXPECT_EQ(random->AddSeedMaterial(&seedItem), CRYPTO_SUCCESS);
    Bytes a(32), b(32);
    DataItem_t ia = ItemOf(a), ib = ItemOf(b);
    ASSERT_EQ(random->GetRandomBytes(&ia), CRYPTO_SUCCESS);
    ASSERT_EQ(random->GetRandomBytes(&ib), CRYPTO_SUCCESS);
    EXPECT_NE(a, b);
    EXPECT_NE(a, Bytes(32, 0));
    EXPECT_EQ(random->GetRandomBytes(nullptr), CRYPTO_ERR_BAD_ARGUMENT);
    EXPECT_EQ(random->GetRandomInt(nullptr), CRYPTO_ERR_BAD_ARGUMENT);
    // A uniform value from 0 to 2^31 - 1 lies above 2^30 about half the time, so 400 draws that
    // all miss the upper half are practically impossible.
    bool sawHighBitCleared = false;
    for (int i = 0; i < 400; ++i) {
        // Starts negative, so a call that reports success without writing the result fails the
        // range check.
        int value = -1;
        ASSERT_EQ(random->GetRandomInt(&value), CRYPTO_SUCCESS);
        ASSERT_GE(value, 0);
        sawHighBitCleared = sawHighBitCleared || value > (1 << 30);
    }
    EXPECT_TRUE(sawHighBitCleared) << "the values cover the whole non-negative range";
}

// Signs with the toolkit and verifies with OpenSSL, using a new RSA key handed over as PKCS#8 DER.
// The key object is built directly because the factory serves no key of this type.
TEST(CryptoFactory, SignsWithAPkcs8PrivateKey)
{
    theCryptoFactory();  // brings the toolkit up
    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    ASSERT_NE(pkey, nullptr);
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(pkey);
    unsigned char* der = nullptr;
    const int derLength = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
    ASSERT_GT(derLength, 0);
    // Copies the encoding so that OpenSSL's buffer can be released at once with OpenSSL's own
    // deallocator.
    Bytes value(der, der + derLength);
    OPENSSL_free(der);
    PKCS8_PRIV_KEY_INFO_free(p8);

    CLUMIQCryptoKey key;
    // Init refuses the PKCS#8 type, yet the object stays usable and SetKey accepts the encoded key
    // next.
    EXPECT_EQ(key.Init(CRYPTO_KEY_PKCS8, nullptr), CRYPTO_ERR_UNSUPPORTED_TYPE);
    DataItem_t item = ItemOf(value);
    ASSERT_EQ(key.SetKey(&item, false), CRYPTO_SUCCESS);

    unsigned char* signature = nullptr;
    int signatureLength = 0;
    ASSERT_EQ(CryptoLUMIQ_Sign(&key, kText.data(), static_cast<int>(kText.size()), &signature,
                               &signatureLength),
              0);
    ASSERT_NE(signature, nullptr);
    EVP_MD_CTX* verify = EVP_MD_CTX_new();
    // Passing no padding options leaves OpenSSL's RSA default, PKCS#1 v1.5, so the signature must
    // use that together with SHA-256.
    EVP_DigestVerifyInit(verify, nullptr, EVP_sha256(), nullptr, pkey);
    EXPECT_EQ(EVP_DigestVerify(verify, signature, static_cast<size_t>(signatureLength), kText.data(),
                               kText.size()),
              1);
    EVP_MD_CTX_free(verify);
    // The signature was allocated by the toolkit and must go back through the toolkit's free
    // function. The pointer keeps its old value afterwards, so the null check at the end proves
    // that a failing call resets it.
    lumiqex_mem_free(LUMIQEX_INTERFACE_VERSION, signature);
    EVP_PKEY_free(pkey);

    auto symmetric = KeyWith(CRYPTO_KEY_3DES, kKey24);
    EXPECT_EQ(CryptoLUMIQ_Sign(symmetric.get(), kText.data(), 4, &signature, &signatureLength),
              LUMIQEX_ERR_ARGUMENT);
    EXPECT_EQ(signature, nullptr);
}

TEST(CryptoFactory, TheFirstLibraryCreatesTheSharedEnvironment)
{
    Companion companion;
    ASSERT_TRUE(companion.loaded());
    // Must run before the first theCryptoFactory() call, which is what creates the environment.
    EXPECT_EQ(companion.shared(), nullptr);
    theCryptoFactory();
    CryptoEnv_t* env = companion.shared();
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->refCount, 1);
    // The toolkit provider starts as the default; the primary slot stays empty until Initialize
    // chooses one.
    EXPECT_EQ(env->defaultProvider, &theLUMIQCryptoProvider());
    EXPECT_EQ(env->primaryProvider, nullptr);
    EXPECT_EQ(env->token, nullptr);
    EXPECT_EQ(companion.openAccesses(), 0) << "every access was closed with VqGdapEndSet";
}

namespace {

// Another library's provider: the toolkit's objects, counted.
class CountingProvider : public CLUMIQCryptoProvider {
public:
    // Counts requests and lets the toolkit provider do the work, so objects behave normally while
    // the count shows which provider was asked.
    CCryptoObject* AllocateNewObject(CryptoClassType_t type) override
    {
        ++made;
        return CLUMIQCryptoProvider::AllocateNewObject(type);
    }
    int made = 0;
};

}  // namespace

TEST(CryptoFactory, LaterLibrariesJoinTheEnvironmentAndUseItsProviders)
{
    Companion companion;
    // Static, like the environment below, because the factory goes on referring to them after the
    // test body has returned.
    static CountingProvider other;
    other.m_provider = &other;
    // Held here too: the other library still shares it when this one leaves.
    static CryptoEnv_t* env = static_cast<CryptoEnv_t*>(std::calloc(1, sizeof(CryptoEnv_t)));
    env->refCount = 1;
    env->defaultProvider = &other;
    // Has to come before the first use of the factory, which then joins this environment, raising
    // the count from 1 to 2, and doesn't create its own.
    companion.publish(env);

    CVqFips140Mode::resolveSetting();
    auto hash = Own(theCryptoFactory().NewHash(CRYPTO_HASH_MD5));
    ASSERT_TRUE(hash);
    EXPECT_EQ(companion.shared(), env);
    EXPECT_EQ(env->refCount, 2);
    EXPECT_EQ(env->defaultProvider, &other) << "the toolkit provider is not brought in again";
    EXPECT_EQ(other.made, 1);
    EXPECT_EQ(hash->m_provider, &other);
    Bytes in = kText, out(16);
    DataItem_t inItem = ItemOf(in), outItem = ItemOf(out);
    ASSERT_EQ(hash->Digest(&inItem, &outItem), CRYPTO_SUCCESS);
    EXPECT_EQ(out, OpenSslDigest(EVP_md5(), kText));
}

// Follows the toolkit provider from the default slot to the primary slot and back. Objects can be
// made in both states, so the factory must find whichever slot is filled.
TEST(CryptoFactory, PrimaryProviderIsChosenOnceAndReleasedByFinalize)
{
    Companion companion;
    CCryptoFactory& factory = theCryptoFactory();
    CryptoEnv_t* env = companion.shared();
    EXPECT_EQ(factory.Initialize(static_cast<CryptoProvider_t>(7), nullptr, nullptr, nullptr),
              CRYPTO_ERR_UNSUPPORTED_TYPE);
    // Reports success although nothing is chosen, and so doesn't block the toolkit from being
    // chosen afterwards.
    EXPECT_EQ(factory.Initialize(CRYPTO_PROVIDER_PKCS11, nullptr, nullptr, nullptr), CRYPTO_SUCCESS);
    EXPECT_EQ(env->primaryProvider, nullptr) << "no token provider in this library";

    ASSERT_EQ(factory.Initialize(CRYPTO_PROVIDER_TOOLKIT, nullptr, nullptr, nullptr), CRYPTO_SUCCESS);
    EXPECT_EQ(env->primaryProvider, &theLUMIQCryptoProvider());
    // The provider moves and is not duplicated: the default slot is empty while it is primary, and
    // Finalize puts it back.
    EXPECT_EQ(env->defaultProvider, nullptr);
    EXPECT_EQ(factory.Initialize(CRYPTO_PROVIDER_TOOLKIT, nullptr, nullptr, nullptr), CRYPTO_ERR_ALREADY);
    EXPECT_TRUE(Own(factory.NewHash(CRYPTO_HASH_SHA1)));

    ASSERT_EQ(factory.Finalize(), CRYPTO_SUCCESS);
    EXPECT_EQ(env->primaryProvider, nullptr);
    EXPECT_EQ(env->defaultProvider, &theLUMIQCryptoProvider());
    EXPECT_TRUE(Own(factory.NewHash(CRYPTO_HASH_SHA1)));
    EXPECT_EQ(companion.openAccesses(), 0);
}

namespace {

// Shared by the prompt callbacks: g_previous logs the result passed to each prompt and g_answer is
// the text to give. Tests clear the log between runs.
std::vector<CryptoError_t> g_previous;
std::string g_answer;

// A prompt that always answers. snprintf cuts the text to the buffer and ends it with a null byte.
CryptoError_t Answer(CryptoError_t previous, char* buffer, int size)
{
    g_previous.push_back(previous);
    std::snprintf(buffer, static_cast<size_t>(size), "%s", g_answer.c_str());
    return CRYPTO_SUCCESS;
}

// A prompt that fails without writing; its error is expected to reach the caller unchanged.
CryptoError_t Refuse(CryptoError_t previous, char*, int)
{
    g_previous.push_back(previous);
    return CRYPTO_ERR_TOOLKIT_CALL;
}

}  // namespace

TEST(CryptoFactory, PromptingInitialisationKeepsTheAcceptedPassphrase)
{
    CCryptoFactory& factory = theCryptoFactory();
    char buffer[16];
    // This success chooses no primary provider, for otherwise the later call with three tries
    // would answer CRYPTO_ERR_ALREADY.
    EXPECT_EQ(factory.InitializeWithPromptReturnPwd(CRYPTO_PROVIDER_TOOLKIT, nullptr, nullptr, Answer,
                                                    -1, buffer, sizeof buffer),
              CRYPTO_SUCCESS);
    EXPECT_TRUE(g_previous.empty()) << "negative tries: nothing is asked";

    // Fills all 16 bytes, so the comparison below shows that a failed call wipes the whole buffer
    // and not just its first character.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(factory.InitializeWithPromptReturnPwd(CRYPTO_PROVIDER_TOOLKIT, nullptr, nullptr, Refuse,
                                                    3, buffer, sizeof buffer),
              CRYPTO_ERR_TOOLKIT_CALL);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '\0'));

    g_previous.clear();
    g_answer = "open sesame";
    ASSERT_EQ(factory.InitializeWithPromptReturnPwd(CRYPTO_PROVIDER_TOOLKIT, nullptr, nullptr, Answer,
                                                    3, buffer, sizeof buffer),
              CRYPTO_SUCCESS);
    EXPECT_STREQ(buffer, "open sesame");
    // One prompt was enough, and it was told CRYPTO_SUCCESS, the value that means no attempt has
    // failed yet.
    EXPECT_EQ(g_previous, std::vector<CryptoError_t>{CRYPTO_SUCCESS});
    EXPECT_EQ(factory.InitializeWithPrompt(CRYPTO_PROVIDER_TOOLKIT, nullptr, nullptr, Answer, 1),
              CRYPTO_ERR_ALREADY);
}

// Drives the loop with scripted results in place of a real initialisation. A bad or missing
// passphrase leads to another prompt while tries remain; other results end the loop at once. A
// limit of 0 keeps asking, as the third case shows with four failures before success on the fifth
// attempt.
TEST(CryptoFactory, PassphraseLoopRetriesOnlyWrongOrMissingPassphrases)
{
    struct Case {
        int tries;
        std::vector<CryptoError_t> answers;  // what the initialisation answers, in turn
        CryptoError_t result;
        size_t attempts;
    };
    const Case cases[] = {
        {3, {CRYPTO_ERR_BAD_PASSPHRASE}, CRYPTO_ERR_BAD_PASSPHRASE, 3},
        {1, {CRYPTO_ERR_NEED_PASSPHRASE}, CRYPTO_ERR_NEED_PASSPHRASE, 1},
        {0, {CRYPTO_ERR_BAD_PASSPHRASE, CRYPTO_ERR_NEED_PASSPHRASE, CRYPTO_ERR_BAD_PASSPHRASE,
             CRYPTO_ERR_BAD_PASSPHRASE, CRYPTO_SUCCESS},
         CRYPTO_SUCCESS, 5},
        {5, {CRYPTO_ERR_BAD_ARGUMENT}, CRYPTO_ERR_BAD_ARGUMENT, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tries);
        g_previous.clear();
        g_answer = "pw";
        size_t calls = 0;
        char buffer[8];
        const CryptoError_t rc = VqRunPassphraseLoop(Answer, c.tries, buffer, sizeof buffer, [&](char* text) {
            EXPECT_STREQ(text, "pw");
            // The last scripted answer repeats: with one entry and three tries, the calls 0, 1 and
            // 2 all read index 0.
            const CryptoError_t answer = c.answers[std::min(calls, c.answers.size() - 1)];
            ++calls;
            return answer;
        });
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(calls, c.attempts);
        ASSERT_EQ(g_previous.size(), c.attempts);
        EXPECT_EQ(g_previous[0], CRYPTO_SUCCESS);
        // Each later prompt must learn the result of the attempt before it, so prompt i is
        // compared with answer i - 1.
        for (size_t i = 1; i < c.attempts; ++i)
            EXPECT_EQ(g_previous[i], c.answers[std::min(i - 1, c.answers.size() - 1)]);
        // Only an accepted passphrase stays in the caller's buffer; after a failure it is an empty
        // string.
        EXPECT_EQ(std::string(buffer), rc == CRYPTO_SUCCESS ? "pw" : "");
    }
}

// Both names fail in the same way, and the failed Initialize leaves the object uninitialised, so
// AcquirePtr refuses as well.
TEST(CryptoGlobal, MissingLibraryOrEntriesAreReported)
{
    for (const char* name : {"vqgda_absent", "vqgda_without_entries"}) {
        SCOPED_TRACE(name);
        CCryptoGlobal global(name);
        try {
            global.Initialize();
            ADD_FAILURE() << "no exception";
        } catch (const CCryptoExc& e) {
            EXPECT_EQ(e.Error(), CRYPTO_ERR_NO_ENVIRONMENT);
        }
        try {
            global.AcquirePtr();
            ADD_FAILURE() << "no exception";
        } catch (const CCryptoExc& e) {
            EXPECT_EQ(e.Error(), CRYPTO_ERR_NOT_INITIALISED);
        }
    }
}

// Two objects in one process act as two libraries. The count goes from 2 to 1 as the second
// leaves, and the environment disappears when the first does.
TEST(CryptoGlobal, TheLastLibraryOutFreesTheEnvironment)
{
    Companion companion;
    CCryptoGlobal first("vqgda"), second("vqgda");
    ASSERT_TRUE(first.Initialize());
    ASSERT_TRUE(second.Initialize());
    ASSERT_NE(companion.shared(), nullptr);
    EXPECT_EQ(companion.shared()->refCount, 2);
    second.Finalize();
    EXPECT_EQ(companion.shared()->refCount, 1);
    first.Finalize();
    EXPECT_EQ(companion.shared(), nullptr);
    try {
        first.Finalize();
        ADD_FAILURE() << "entries are forgotten after Finalize";
    } catch (const CCryptoExc& e) {
        EXPECT_EQ(e.Error(), CRYPTO_ERR_NOT_INITIALISED);
    }
    // Unlike the object finalized twice, this one was never initialised. It gets as far as finding
    // that there is no shared environment, hence the different error.
    CCryptoGlobal late("vqgda");
    try {
        late.Finalize();
        ADD_FAILURE() << "no environment to leave";
    } catch (const CCryptoExc& e) {
        EXPECT_EQ(e.Error(), CRYPTO_ERR_NO_ENVIRONMENT);
    }
    // Accesses must be balanced after the failing calls too, not only after the successful ones.
    EXPECT_EQ(companion.openAccesses(), 0);
}

TEST(CryptoFactory, WithoutTheToolkitObjectsAnswerUnavailable)
{
    VqTempDir emptyHome;
    // Points the toolkit at an empty directory. This has to happen before the first
    // theCryptoFactory() call, which brings the toolkit up.
    ASSERT_EQ(setenv("ZXPKIHOME", emptyHome.path().c_str(), 1), 0);
    CCryptoFactory& factory = theCryptoFactory();

    auto hash = Own(factory.NewHash(CRYPTO_HASH_SHA256));
    auto key = Own(factory.NewKey(CRYPTO_KEY_3DES));
    auto cipher = Own(factory.NewCipher(CRYPTO_CIPHER_3DES));
    auto random = Own(factory.NewRandom(CRYPTO_RANDOM_0));
    // Objects are still created; the missing toolkit shows only when they are used, so callers get
    // an error code and not a null pointer.
    ASSERT_TRUE(hash && key && cipher && random);
    Bytes in = kText, out(32), value = kKey24, iv = kIv8;
    DataItem_t inItem = ItemOf(in), outItem = ItemOf(out), valueItem = ItemOf(value),
               ivItem = ItemOf(iv);
    EXPECT_EQ(hash->Digest(&inItem, &outItem), CRYPTO_ERR_UNAVAILABLE);
    EXPECT_EQ(key->SetKey(&valueItem, true), CRYPTO_ERR_UNAVAILABLE);
    EXPECT_EQ(key->GenerateKey(true), CRYPTO_ERR_UNAVAILABLE);
    // No key has been set either, but the missing toolkit is reported ahead of
    // CRYPTO_ERR_NOT_INITIALISED.
    EXPECT_EQ(cipher->EncryptInit(&ivItem), CRYPTO_ERR_UNAVAILABLE);
    EXPECT_EQ(random->GetRandomBytes(&outItem), CRYPTO_ERR_UNAVAILABLE);
    int number = 0;
    EXPECT_EQ(random->GetRandomInt(&number), CRYPTO_ERR_UNAVAILABLE);
}
