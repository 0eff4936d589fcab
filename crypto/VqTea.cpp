#include "VqTea.h"

#include <cstring>

#include "VqFips140Mode.h"
#include "VqSecretBuffer.h"
#include "VqTeaBlocks.h"

namespace {

constexpr int kBlock = 8;
constexpr int kHexPerBlock = 16;
constexpr int kHexPerWord = 8;

bool refused()
{
    return CVqFips140Mode::IsFipsOnly();
}

std::size_t blocksFor(std::size_t n, std::size_t per)
{
    return (n + per - 1) / per;
}

void writeHexWord(char* out, const unsigned char* word)
{
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = kDigits[word[i] >> 4];
        out[2 * i + 1] = kDigits[word[i] & 0x0F];
    }
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Up to 8 digits from text[0..avail); the count read goes to *digits.
uint32_t readHexWord(const char* text, std::size_t avail, int* digits)
{
    uint32_t value = 0;
    int n = 0;
    while (n < kHexPerWord && static_cast<std::size_t>(n) < avail) {
        const int v = hexValue(text[n]);
        if (v < 0)
            break;
        value = (value << 4) | static_cast<uint32_t>(v);
        ++n;
    }
    *digits = n;
    return value;
}

// One block of hex text as two words; a word whose digits are missing
// stays 0.
void readHexBlock(const char* text, std::size_t avail, unsigned char* block)
{
    int digits = 0;
    const uint32_t y = readHexWord(text, avail, &digits);
    uint32_t z = 0;
    if (digits == kHexPerWord)
        z = readHexWord(text + kHexPerWord, avail - kHexPerWord, &digits);
    for (int i = 0; i < 4; ++i) {
        block[i] = static_cast<unsigned char>(y >> (24 - 8 * i));
        block[4 + i] = static_cast<unsigned char>(z >> (24 - 8 * i));
    }
}

typedef void (*BlockRun)(unsigned char*, int, VqTeaKey&);

// Runs count blocks of data in place under a chained copy of key, wiped after.
void runBlocks(const unsigned char key[16], unsigned char* data, std::size_t count, BlockRun run)
{
    VqTeaKey k;
    VqTeaLoadKey(key, k);
    run(data, static_cast<int>(count), k);
    VqTeaWipeKey(k);
}

// Both binary forms: *len bytes copied to out, NUL-filled to whole blocks
// (a cut last block is read with zeros, never with stale bytes of out),
// run through blocks in place; *len becomes the filled length.
void cryptBinary(const void* in, int* len, const unsigned char key[16], void* out, BlockRun blocks)
{
    if (len == nullptr)
        return;
    if (refused() || in == nullptr || key == nullptr || out == nullptr || *len <= 0) {
        *len = 0;
        return;
    }
    const std::size_t n = static_cast<std::size_t>(*len);
    const std::size_t count = blocksFor(n, kBlock);
    auto* data = static_cast<unsigned char*>(out);
    std::memmove(data, in, n);
    std::memset(data + n, 0, count * kBlock - n);
    runBlocks(key, data, count, blocks);
    *len = static_cast<int>(count * kBlock);
}

} // namespace

void TEA_EncryptBinary(const void* in, int* len, const unsigned char key[16], void* out)
{
    cryptBinary(in, len, key, out, VqTeaEncryptBlocks);
}

void TEA_DecryptBinary(const void* in, int* len, const unsigned char key[16], void* out)
{
    cryptBinary(in, len, key, out, VqTeaDecryptBlocks);
}

void TEA_EncryptString(const char* text, char* out, const unsigned char key[16])
{
    if (out == nullptr)
        return;
    out[0] = 0;
    if (refused() || text == nullptr || key == nullptr)
        return;
    const std::size_t n = std::strlen(text);
    const std::size_t blocks = blocksFor(n, kBlock);
    if (blocks == 0)
        return;
    VqSecretBuffer plain(blocks * kBlock);
    if (!plain.ok())
        return;
    std::memcpy(plain.data(), text, n);
    runBlocks(key, plain.data(), blocks, VqTeaEncryptBlocks);
    for (std::size_t b = 0; b < blocks; ++b) {
        writeHexWord(out + b * kHexPerBlock, plain.data() + b * kBlock);
        writeHexWord(out + b * kHexPerBlock + kHexPerWord, plain.data() + b * kBlock + 4);
    }
    out[blocks * kHexPerBlock] = 0;
}

void TEA_DecryptString(const char* hex, char* out, int outSize, const unsigned char key[16])
{
    if (out == nullptr || outSize <= 0)
        return;
    out[0] = 0;
    if (refused() || hex == nullptr || key == nullptr)
        return;
    const std::size_t n = std::strlen(hex);
    if (n >= static_cast<std::size_t>(outSize))
        return;
    const std::size_t blocks = blocksFor(n, kHexPerBlock);
    if (blocks == 0)
        return;
    // Decrypted into zeroed scratch: the plain blocks may be longer than
    // out when the hex text is short or cut.
    VqSecretBuffer plain(blocks * kBlock);
    if (!plain.ok())
        return;
    for (std::size_t b = 0; b < blocks; ++b)
        readHexBlock(hex + b * kHexPerBlock, n - b * kHexPerBlock, plain.data() + b * kBlock);
    runBlocks(key, plain.data(), blocks, VqTeaDecryptBlocks);
    const std::size_t room = static_cast<std::size_t>(outSize) - 1;
    const std::size_t limit = blocks * kBlock < room ? blocks * kBlock : room;
    const std::size_t copy = strnlen(plain.text(), limit);
    std::memcpy(out, plain.data(), copy);
    out[copy] = 0;
}
