/*
 * Checks an AES key wrapper against the RFC 3394 test vector and against a separate run of the six
 * rounds over OpenSSL. RefWrap and CoreWrap wrap a chosen plaintext exactly as given, and
 * CoreUnwrap exposes the plaintext behind a wrapped form, so the tests can inspect the header that
 * CAesKeyWrapper puts before the data. That plaintext is one byte whose low four bits hold a fill
 * count a, then a fill bytes, then the data, filling whole 8-byte blocks. The fixture prepares the
 * toolkit and sets the key first; the closing tests then take away the key, the random bytes or
 * the toolkit.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CryptoTestEnv.h"
#include "AesKeyWrapCore.h"
#include "AesKeyWrapper.h"
#include "ToolkitRandomSwitch.h"
#include "VqToolkitCipher.h"

using Bytes = std::vector<unsigned char>;

namespace {

// Built during static initialization, so FromHex has to work before the fixture has prepared the
// toolkit.
const Bytes kKek = FromHex("000102030405060708090a0b0c0d0e0f");

// The six RFC 3394 rounds over OpenSSL's AES, for any block count (OpenSSL's
// own key wrap refuses a single block).
Bytes RefWrap(const Bytes& kek, const Bytes& plain)
{
    // The plaintext must be whole 8-byte blocks: a remainder would be left out of the rounds yet
    // still be appended, unencrypted, to the result.
    const int n = static_cast<int>(plain.size() / 8);
    Bytes a(8, 0xA6);
    Bytes r(plain);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, kek.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (int j = 0; j < 6; ++j) {
        for (int i = 1; i <= n; ++i) {
            unsigned char in[16];
            unsigned char out[16];
            int len = 0;
            std::memcpy(in, a.data(), 8);
            std::memcpy(in + 8, &r[8 * (i - 1)], 8);
            // One update passes exactly one 16-byte block, so its output is complete at once and
            // no final call is needed.
            EVP_EncryptUpdate(ctx, out, &len, in, 16);
            // The step counter runs on across the rounds. With n = 2 it goes from 1 to 12, and the
            // last step (j = 5, i = 2) turns a[7] over with 0x0c.
            const unsigned int t = static_cast<unsigned int>(n * j + i);
            std::memcpy(a.data(), out, 8);
            // The counter goes in big-endian, its lowest byte into a[7]; the upper four bytes of a
            // stay as AES gave them.
            for (int k = 0; k < 4; ++k)
                a[7 - k] ^= static_cast<unsigned char>(t >> (8 * k));
            // Stored in place, because the next round encrypts this block again in its new form.
            std::memcpy(&r[8 * (i - 1)], out + 8, 8);
        }
    }
    EVP_CIPHER_CTX_free(ctx);
    a.insert(a.end(), r.begin(), r.end());
    return a;
}

// Wraps a chosen P through the library's rounds.
Bytes CoreWrap(const Bytes& kek, const Bytes& plain)
{
    lumiqex_key* key = nullptr;
    EXPECT_EQ(VqImportAes128Key(kek.data(), &key), 0);
    // The first 8 bytes are room for the integrity block that the rounds produce; the block count
    // passed below leaves it out. 16 plaintext bytes give a 24-byte buffer and a count of 2.
    Bytes buf(8 + plain.size());
    std::memcpy(buf.data() + 8, plain.data(), plain.size());
    EXPECT_EQ(VqAesKeyWrapBlocks(key, buf.data(), static_cast<int>(plain.size() / 8)), 0);
    VqReleaseKey(key);
    return buf;
}

// The plaintext P behind a wrapped form.
Bytes CoreUnwrap(const Bytes& kek, const Bytes& wrapped)
{
    lumiqex_key* key = nullptr;
    EXPECT_EQ(VqImportAes128Key(kek.data(), &key), 0);
    // As long as the wrapped form, since the recovered integrity block takes the first 8 bytes;
    // the return below drops it.
    Bytes work(wrapped.size());
    const int rc = VqAesKeyUnwrapBlocks(key, wrapped.data(),
                                        static_cast<int>(wrapped.size() / 8) - 1, work.data());
    // The key is released before rc is checked, so a failed unwrap does not leak it.
    VqReleaseKey(key);
    EXPECT_EQ(rc, 0);
    return Bytes(work.begin() + 8, work.end());
}

}  // namespace

class KeyWrap : public ::testing::Test {
protected:
    void SetUp() override
    {
        PrepareToolkit();
        // A fatal failure here makes gtest skip the test body, so no test runs with an unkeyed
        // wrapper by accident.
        ASSERT_EQ(wrapper.SetWrappingKey(kKek.data(), 16), 0);
    }
    CAesKeyWrapper wrapper;
};

// RFC 3394 section 4.1: 128 bits of key data under a 128-bit KEK.
TEST_F(KeyWrap, RoundsMatchRfc3394)
{
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    const Bytes expected = FromHex("1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5");
    EXPECT_EQ(CoreWrap(kKek, plain), expected);
    EXPECT_EQ(CoreUnwrap(kKek, expected), plain);

    // As a wrapped form its header byte 0x00 says: no fill, 15 data bytes.
    unsigned char out[24];
    // The 16 plaintext bytes are one header byte and 15 data bytes. The terminating zero checked
    // below takes index 15, so 16 bytes of output are enough.
    ASSERT_EQ(wrapper.Unwrap(expected.data(), 24, out), 15);
    EXPECT_EQ(ToHex(out, 15), "112233445566778899aabbccddeeff");
    EXPECT_EQ(out[15], 0);
}

// One block runs the same six rounds; longer data matches the reference too.
TEST_F(KeyWrap, SingleBlockRunsTheSameRounds)
{
    for (const char* hex : {"07a1a2a3a4a5a6a7", "0f0e0d0c0b0a0908f7f6f5f4f3f2f1f0e0e1e2e3e4e5e6e7"}) {
        const Bytes plain = FromHex(hex);
        const Bytes wrapped = CoreWrap(kKek, plain);
        EXPECT_EQ(wrapped, RefWrap(kKek, plain)) << hex;
        EXPECT_EQ(CoreUnwrap(kKek, wrapped), plain) << hex;
    }
    unsigned char out[8];
    const Bytes single = RefWrap(kKek, FromHex("07a1a2a3a4a5a6a7"));
    // One header byte and 7 fill bytes use up the 8-byte block, so the data is empty and the
    // result is 0, which is a success and not an error.
    EXPECT_EQ(wrapper.Unwrap(single.data(), 16, out), 0);  // a = 7 fills the block
    EXPECT_EQ(out[0], 0);
}

// The salt rules: fill count a, wrapped length, data behind the header.
TEST_F(KeyWrap, SaltRulesPlaceTheData)
{
    // Without the large salt the fill only completes the last block: 8 data bytes give 1 + 7 + 8 =
    // 16, and 8 more for the integrity block make 24. With it the fill is between 7 and 14: 9 data
    // bytes give 1 + 14 + 9 = 24, wrapped 32.
    const struct {
        int len;
        bool largeSalt;
        int fill;
        int wrapped;
    } cases[] = {
        {0, false, 7, 16}, {7, false, 0, 16}, {8, false, 7, 24}, {15, false, 0, 24},
        {0, true, 7, 16},  {1, true, 14, 24}, {8, true, 7, 24},  {9, true, 14, 32},
        {16, true, 7, 32}, {255, true, 8, 272},
    };
    for (const auto& c : cases) {
        // One spare byte keeps data.data() non-null for the empty case.
        Bytes data(static_cast<size_t>(c.len) + 1);
        for (int i = 0; i < c.len; ++i)
            data[i] = static_cast<unsigned char>(i * 31 + 1);
        const int size = CAesKeyWrapper::WrapResultSize(c.len, c.largeSalt);
        EXPECT_EQ(size, c.wrapped) << c.len;
        Bytes out(static_cast<size_t>(size));
        ASSERT_EQ(wrapper.Wrap(data.data(), c.len, out.data(), c.largeSalt), c.wrapped) << c.len;

        const Bytes plain = CoreUnwrap(kKek, out);
        EXPECT_EQ(plain[0] & 0x0f, c.fill) << c.len;
        // The header byte and the fill are skipped, so this fails if the data is misplaced even
        // when the fill count is right.
        EXPECT_EQ(Bytes(plain.begin() + 1 + c.fill, plain.end()),
                  Bytes(data.begin(), data.begin() + c.len))
            << c.len;

        // Sized to the tightest safe output, size - 8. The header byte takes one place in the
        // plaintext, which leaves room for the zero behind the data.
        std::unique_ptr<unsigned char[]> back(new unsigned char[size - 8]);
        EXPECT_EQ(wrapper.Unwrap(out.data(), size, back.get()), c.len) << c.len;
        EXPECT_EQ(Bytes(back.get(), back.get() + c.len), Bytes(data.begin(), data.begin() + c.len))
            << c.len;
        EXPECT_EQ(back[c.len], 0) << c.len;
    }
}

TEST_F(KeyWrap, ResultSizes)
{
    EXPECT_EQ(CAesKeyWrapper::WrapResultSize(0, false), 16);
    EXPECT_EQ(CAesKeyWrapper::WrapResultSize(9, true), 32);
    // 9 bytes wrap to 32, Base64 makes 44 characters of that, and the terminator is the 45th.
    EXPECT_EQ(CAesKeyWrapper::WrapAsciiResultSize(9, true), 45);
    EXPECT_EQ(CAesKeyWrapper::WrapResultSize(-1, true), -1);
    EXPECT_EQ(CAesKeyWrapper::WrapResultSize(0x7fffffff, true), -1);
    // 0x7ffffff0 + 8 for header and fill + 8 for the integrity block is 0x80000000, one more than
    // an int holds, so the size is refused instead of wrapping round to a negative number.
    EXPECT_EQ(CAesKeyWrapper::WrapAsciiResultSize(0x7ffffff0, false), -1);
}

// The header is random: equal data wraps differently each time, and the
// high bits of the first byte play no part in unwrapping.
TEST_F(KeyWrap, HeaderIsRandomAndItsHighBitsIgnored)
{
    const unsigned char data[] = "same";
    std::set<Bytes> texts;
    std::set<int> highBits;
    for (int i = 0; i < 16; ++i) {
        Bytes out(16);
        ASSERT_EQ(wrapper.Wrap(data, 4, out.data(), false), 16);
        texts.insert(out);
        // Shifts out the fill count, which is 3 for four data bytes, and keeps the random upper
        // half of the header byte.
        highBits.insert(CoreUnwrap(kKek, out)[0] >> 4);
    }
    EXPECT_EQ(texts.size(), 16u);
    EXPECT_GT(highBits.size(), 1u);

    const Bytes wrapped = RefWrap(kKek, FromHex("f3aaaaaa64617461"));  // a = 3, "data"
    unsigned char out[8];
    ASSERT_EQ(wrapper.Unwrap(wrapped.data(), 16, out), 4);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "data");
}

TEST_F(KeyWrap, AsciiFormRoundTrips)
{
    for (int len : {0, 1, 20, 255}) {
        const std::string secret(static_cast<size_t>(len), 's');
        const int size = CAesKeyWrapper::WrapAsciiResultSize(len, len != 0);
        // The size already counts the terminator, whereas the length WrapAscii returns does not.
        std::unique_ptr<char[]> text(new char[static_cast<size_t>(size)]);
        const int textLen = wrapper.WrapAscii(reinterpret_cast<const unsigned char*>(secret.data()),
                                              len, text.get(), size, len != 0);
        ASSERT_GT(textLen, 0) << len;
        EXPECT_EQ(textLen, static_cast<int>(std::strlen(text.get())));
        if (len == 0) {
            EXPECT_EQ(textLen, 24);  // the shortest text UnwrapAscii accepts
        }
        // Sized by the text, which is more than the decoded bytes need.
        std::unique_ptr<unsigned char[]> back(new unsigned char[static_cast<size_t>(textLen)]);
        ASSERT_EQ(wrapper.UnwrapAscii(text.get(), back.get()), len);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back.get())), secret);
    }
}

// Every refusal path with its result; out gets no data.
TEST_F(KeyWrap, MalformedInputIsRefused)
{
    Bytes good(24);
    ASSERT_EQ(wrapper.Wrap(reinterpret_cast<const unsigned char*>("12345678"), 8, good.data(), false), 24);
    Bytes damaged(good);
    // A single flipped bit is enough to spoil the recovered integrity block, hence -5 and not
    // wrong data.
    damaged[13] ^= 0x04;
    Bytes withTrailingBlock(good);
    // The added zero block changes the block count, and with it the step counters, so the genuine
    // part no longer unwraps either.
    withTrailingBlock.resize(32);
    char goodText[64];
    ASSERT_GT(wrapper.WrapAscii(reinterpret_cast<const unsigned char*>("12345678"), 8, goodText,
                                sizeof goodText, false),
              0);
    CAesKeyWrapper other;
    ASSERT_EQ(other.SetWrappingKey(FromHex("0f0e0d0c0b0a09080706050403020100").data(), 16), 0);
    // This wrap is intact, so it passes the integrity check and reaches the fill check: 1 + 15
    // bytes cannot fit in 8. That is why it gets -8 and not -5.
    const Bytes noRoom = RefWrap(kKek, FromHex("0f00000000000000"));  // a = 15 in one block

    const struct {
        const char* what;
        CAesKeyWrapper* w;
        Bytes in;
        int result;
    } binary[] = {
        {"8 bytes", &wrapper, Bytes(8), -1},
        {"not whole blocks", &wrapper, Bytes(20), -1},
        {"damaged", &wrapper, damaged, -5},
        {"trailing block", &wrapper, withTrailingBlock, -5},
        {"another key", &other, good, -5},
        {"fill count leaves no room", &wrapper, noRoom, -8},
    };
    for (const auto& c : binary) {
        unsigned char out[32];
        std::memset(out, 'X', sizeof out);
        EXPECT_EQ(c.w->Unwrap(c.in.data(), static_cast<int>(c.in.size()), out), c.result) << c.what;
        EXPECT_EQ(out[0], 'X') << c.what;
    }

    const struct {
        const char* what;
        std::string text;
        int result;
    } ascii[] = {
        {"empty", "", -1},
        {"23 characters", std::string(23, 'A'), -1},
        {"bad Base64", std::string(24, '#'), -1},
        {"unpadded", std::string(26, 'A'), -1},
        {"decodes to 18 bytes", std::string(24, 'A'), -1},
        {"trailing characters", std::string(goodText) + "AAAA", -1},
    };
    // 24 wrapped bytes are 32 characters without padding, so the text with "AAAA" behind it is
    // valid Base64 but decodes to 27 bytes, which are not whole blocks.
    for (const auto& c : ascii) {
        std::unique_ptr<char[]> text(new char[c.text.size() + 1]);
        std::memcpy(text.get(), c.text.c_str(), c.text.size() + 1);
        unsigned char out[64] = {'X'};
        EXPECT_EQ(wrapper.UnwrapAscii(text.get(), out), c.result) << c.what;
        EXPECT_EQ(out[0], 'X') << c.what;
    }

    unsigned char out[32];
    EXPECT_EQ(wrapper.Unwrap(nullptr, 16, out), -1);
    EXPECT_EQ(wrapper.Unwrap(good.data(), 24, nullptr), -1);
    EXPECT_EQ(wrapper.UnwrapAscii(nullptr, out), -1);
    EXPECT_EQ(wrapper.Wrap(nullptr, 0, out, false), -1);
    EXPECT_EQ(wrapper.Wrap(out, -1, out, false), -1);
    EXPECT_EQ(wrapper.Wrap(out, 1, nullptr, false), -1);
    char text[64];
    // One byte wraps to 16, which needs 24 characters and a terminator, so 23 is too small.
    EXPECT_EQ(wrapper.WrapAscii(out, 1, text, 23, false), -1);
    const Bytes longData(200, 'd');
    EXPECT_EQ(wrapper.WrapAscii(longData.data(), 200, text, sizeof text, true), -1);  // text too small
    // A failed call leaves an empty string, so a caller that ignores the result does not read old
    // text.
    EXPECT_EQ(text[0], 0);
}

TEST_F(KeyWrap, WithoutKey)
{
    CAesKeyWrapper empty;
    unsigned char buf[32] = {0};
    char text[64];
    EXPECT_EQ(empty.SetWrappingKey(nullptr, 16), -1);
    EXPECT_EQ(empty.SetWrappingKey(buf, 15), -1);
    // After the two refused keys the object still counts as having none.
    EXPECT_EQ(empty.Wrap(buf, 1, buf, false), -1);
    EXPECT_EQ(empty.Unwrap(buf, 16, buf), -1);
    EXPECT_EQ(empty.WrapAscii(buf, 1, text, sizeof text, false), -1);
    EXPECT_EQ(empty.UnwrapAscii("AAAAAAAAAAAAAAAAAAAAAAAA", buf), -1);
}

TEST_F(KeyWrap, NoHeaderWithoutRandomBytes)
{
    unsigned char out[24];
    std::memset(out, 'X', sizeof out);
    char text[64] = "sentinel";
    SetToolkitRandomFails(true);
    // These checks must stay non-fatal: an ASSERT that failed would return before the switch is
    // set back.
    EXPECT_LT(wrapper.Wrap(reinterpret_cast<const unsigned char*>("secret"), 6, out, true), 0);
    EXPECT_LT(wrapper.WrapAscii(reinterpret_cast<const unsigned char*>("secret"), 6, text,
                                sizeof text, true),
              0);
    SetToolkitRandomFails(false);
    // 6 bytes with the large salt give 1 + 9 + 6 = 16, wrapped 24, so the whole output area has
    // been zeroed.
    EXPECT_EQ(Bytes(out, out + 24), Bytes(24, 0));
    EXPECT_EQ(text[0], 0);
}

TEST_F(KeyWrap, ToolkitUnavailable)
{
    // The fixture's wrapper got its key while the toolkit was ready, so its failures below show
    // that the state is tested at use and not just when a key is set.
    ASSERT_EQ(Vq_ForceLumiqPrepFlag(0), 1);
    unsigned char buf[32] = {0};
    CAesKeyWrapper late;
    EXPECT_EQ(late.SetWrappingKey(kKek.data(), 16), VQ_CRYPTO_TOOLKIT_UNAVAILABLE);
    EXPECT_EQ(wrapper.Wrap(buf, 1, buf, false), VQ_CRYPTO_TOOLKIT_UNAVAILABLE);
    EXPECT_EQ(wrapper.Unwrap(buf, 16, buf), VQ_CRYPTO_TOOLKIT_UNAVAILABLE);
}
