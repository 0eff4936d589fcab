/*
 * Fills a session record's key with the value built into the program. The hexadecimal text is
 * checked during compilation, decoded into the record and then mixed in place by RC2HashBits.
 */
#include <cstring>

#include "RC2CryptoProviderString.h"
#include "VqSecureZero.h"
#include "VqUniqueBits.h"

#ifndef VQ_AGENT_VALUE_HEX
#error "VQ_AGENT_VALUE_HEX (the built-in agent value) comes from the build"
#endif

namespace {

constexpr std::size_t kAgentValueSize = 24;

// Gives 0 to 15, or -1 for any other character; 'c' is 12.
constexpr int hexDigit(char c)
{
    return (c >= '0' && c <= '9')   ? c - '0'
           : (c >= 'a' && c <= 'f') ? c - 'a' + 10
           : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                    : -1;
}

constexpr bool allHex(const char* s, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        if (hexDigit(s[i]) < 0)
            return false;
    }
    return true;
}

constexpr char kAgentValueHex[] = VQ_AGENT_VALUE_HEX;
// The extra 1 is the string's terminator.
static_assert(sizeof kAgentValueHex == 2 * kAgentValueSize + 1,
              "the agent value is 24 bytes, 48 hexadecimal digits");
static_assert(allHex(kAgentValueHex, 2 * kAgentValueSize),
              "the agent value is 48 hexadecimal digits");

}  // namespace

int CRC2CryptoProviderString::GetAgentValue(CryptoProvider_Session_t* record)
{
    if (record == nullptr)
        return 0;
    // Two digits make one byte, high half first: "4f" gives 4 * 16 + 15 = 79. The assertions above
    // rule out a -1 from hexDigit.
    for (std::size_t i = 0; i < kAgentValueSize; ++i) {
        record->key[i] = static_cast<unsigned char>(hexDigit(kAgentValueHex[2 * i]) << 4 |
                                                    hexDigit(kAgentValueHex[2 * i + 1]));
    }
    // Bytes 0-23 are six whole words; ignoring the host bytes leaves the
    // built-in value unmixed.
    int words[kAgentValueSize / sizeof(int)];
    // Copying into an int array avoids reading the key bytes through a misaligned pointer.
    std::memcpy(words, record->key, sizeof words);
    RC2HashBits(words, static_cast<int>(sizeof words / sizeof(int)));
    std::memcpy(record->key, words, sizeof words);
    VqSecureZero(words, sizeof words);
    return 0;
}
