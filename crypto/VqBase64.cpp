/*
 * Converts between bytes and Base64 text in buffers supplied by the caller. Encoding and decoding
 * return the number of characters or bytes written, or -1 with the usable output buffer zeroed, so
 * no partial result is left. The decoder is strict about padding but skips white space.
 */
#include "VqBase64.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <vector>

#include "VqBase64Alphabet.h"
#include "VqSecureZero.h"

namespace {

void zeroFill(void* out, int outSize)
{
    std::memset(out, 0, static_cast<std::size_t>(outSize));
}

}  // namespace

int ascii_encode_get_size(int n)
{
    if (n <= 0)
        return 1;
    // Rounds up to whole groups of three and adds the terminator: 5 bytes give 4 * (7 / 3) + 1 =
    // 9.
    const long long size = 4LL * ((static_cast<long long>(n) + 2) / 3) + 1;
    return size > INT_MAX ? -1 : static_cast<int>(size);
}

int ascii_encode(const unsigned char* data, int n, char* out, int outSize)
{
    if (out == nullptr || outSize <= 0)
        return -1;
    const int needed = ascii_encode_get_size(n);
    // Empty input is refused with -1 too, although ascii_encode_get_size answers 1 for it.
    if (data == nullptr || n <= 0 || needed < 0 || outSize < needed) {
        zeroFill(out, outSize);
        return -1;
    }

    int o = 0;
    int i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out[o++] = outValue[(v >> 18) & 0x3f];
        out[o++] = outValue[(v >> 12) & 0x3f];
        out[o++] = outValue[(v >> 6) & 0x3f];
        out[o++] = outValue[v & 0x3f];
    }
    const int rest = n - i;
    if (rest > 0) {
        // Missing bytes count as zero bits. One byte, 0x4d, gives the alphabet positions 19 and 16
        // and then two '='; two bytes give three characters and one '='.
        const unsigned v = (data[i] << 16) | (rest == 2 ? data[i + 1] << 8 : 0);
        out[o++] = outValue[(v >> 18) & 0x3f];
        out[o++] = outValue[(v >> 12) & 0x3f];
        out[o++] = rest == 2 ? outValue[(v >> 6) & 0x3f] : '=';
        out[o++] = '=';
    }
    // The size check left at least one byte over, so this also ends the text; the returned count
    // leaves the terminator out.
    std::memset(out + o, 0, static_cast<std::size_t>(outSize - o));
    return o;
}

int ascii_decode(const char* text, unsigned char* out, int outSize)
{
    if (out == nullptr || outSize <= 0)
        return -1;
    if (text == nullptr) {
        zeroFill(out, outSize);
        return -1;
    }

    unsigned bits = 0;      // bits of the quantum not yet written out
    int bitCount = 0;
    int quantumPos = 0;     // characters of the current quantum seen
    bool secondPadDue = false;
    bool padded = false;    // the padding is complete: only white space may follow
    int written = 0;

    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const int c = *p;
        if (std::isspace(c))
            continue;
        if (padded)
            goto fail;
        if (c == '=') {
            // After two characters the padding needs two '=', after three just one; white space
            // may stand between them.
            if (secondPadDue) {
                secondPadDue = false;
                padded = true;
            } else if (quantumPos == 2 || quantumPos == 3) {
                // Left-over bits of the last character must be zero.
                if ((bits & ((1u << bitCount) - 1)) != 0)
                    goto fail;
                if (quantumPos == 2)
                    secondPadDue = true;
                else
                    padded = true;
            } else {
                goto fail;
            }
            continue;
        }
        if (secondPadDue)
            goto fail;
        const int v = charPos(c);
        if (v < 0)
            goto fail;
        // Over a group of four characters the pending bits go 6, 12, 10, 8, and a byte is written
        // each time 8 are reached, leaving 4, 2 and then 0. So padding after two characters finds
        // 4 left-over bits, and after three finds 2.
        bits = (bits << 6) | static_cast<unsigned>(v);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            // A full buffer is a failure, not a shortened result.
            if (written >= outSize)
                goto fail;
            out[written++] = static_cast<unsigned char>(bits >> bitCount);
            bits &= (1u << bitCount) - 1;
        }
        quantumPos = (quantumPos + 1) % 4;
    }
    // Text without its padding is refused. quantumPos stays at 2 or 3 once padding is seen, so it
    // only counts when there was none.
    if (secondPadDue || (!padded && quantumPos != 0))
        goto fail;

    bits = 0;
    std::memset(out + written, 0, static_cast<std::size_t>(outSize - written));
    return written;

// Jumps to this label may not skip an initialisation, so new initialised locals at function level
// belong above the loop.
fail:
    bits = 0;
    zeroFill(out, outSize);
    return -1;
}

int ascii_strip_decode(const char* text, unsigned char* out, int outSize)
{
    if (text == nullptr) {
        if (out != nullptr && outSize > 0)
            zeroFill(out, outSize);
        return -1;
    }
    const std::size_t len = std::strlen(text);
    // Filled with zeros and one longer than the text, so the copy is terminated even when nothing
    // is stripped.
    std::vector<char> stripped(len + 1, '\0');
    std::size_t k = 0;
    for (std::size_t i = 0; i < len; ++i) {
        if (!std::isspace(static_cast<unsigned char>(text[i])))
            stripped[k++] = text[i];
    }
    // Cleared only after the copy is made, so text may lie in the same buffer as out.
    if (out != nullptr && outSize > 0)
        zeroFill(out, outSize);
    const int result = ascii_decode(stripped.data(), out, outSize);
    // The copy may hold encoded secrets, so it is wiped before the vector frees it.
    VqSecureZero(stripped.data(), stripped.size());
    return result;
}
