// Base64 (RFC 4648, "=" padding) into toolkit-allocated buffers.
#include <climits>
#include <cstdint>
#include <cstring>

#include <openssl/evp.h>

#include "call_guard.h"
#include "secret_bytes.h"
#include "standin_ops.h"
#include "toolkit_memory.h"

namespace zxstandin {
namespace {

constexpr int kLineChars = 64;
// 64 characters hold 48 bytes. That is a multiple of three, so a full line ends without padding
// and the lines join into one valid text.
constexpr int kLineBytes = kLineChars / 4 * 3;

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// "=" also gives -1, which is how decode_quanta refuses padding in a wrong place.
int sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Decodes the compacted text (no white space) into out; the decoded length,
// or -1 for anything but whole, correctly padded quanta with zero left-over
// bits.
long decode_quanta(const char* text, std::size_t length, unsigned char* out)
{
    if (length % 4 != 0)
        return -1;
    long written = 0;
    for (std::size_t at = 0; at < length; at += 4) {
        bool last = at + 4 == length;
        // Padding counts only in the last quantum, and a "=" in third place only when the fourth
        // is "=" too. In "QQ=A" pads is 0, so sextet meets the "=" and the text is refused.
        int pads = last ? (text[at + 3] == '=') + (text[at + 2] == '=' && text[at + 3] == '=') : 0;
        int v[4] = {0, 0, 0, 0};
        for (int i = 0; i < 4 - pads; ++i)
            if ((v[i] = sextet(text[at + i])) < 0)
                return -1;
        // "QQ==" gives 16 and 16, whose low four bits are zero, and decodes to byte 65. "QR=="
        // gives 16 and 17, leaves a 1 bit over and is refused, so each byte sequence has a single
        // accepted spelling.
        if ((pads == 2 && (v[1] & 0x0f) != 0) || (pads == 1 && (v[2] & 0x03) != 0))
            return -1;
        unsigned char bytes[3] = {static_cast<unsigned char>(v[0] << 2 | v[1] >> 4),
                                  static_cast<unsigned char>((v[1] & 0x0f) << 4 | v[2] >> 2),
                                  static_cast<unsigned char>((v[2] & 0x03) << 6 | v[3])};
        std::memcpy(out + written, bytes, static_cast<std::size_t>(3 - pads));
        written += 3 - pads;
    }
    return written;
}

} // namespace

int base64_encode(int version, const unsigned char* data, int length, char** text, int flags)
{
    if (text != nullptr)
        *text = nullptr;
    if (int refused = check_call(version))
        return refused;
    if (text == nullptr || length < 0 || (data == nullptr && length > 0) ||
        (flags != LUMIQEX_BASE64_ONE_LINE && flags != LUMIQEX_BASE64_LINES))
        return fail(LUMIQEX_ERR_ARGUMENT);
    // Counted in 64 bits so that a large length cannot overflow. For 50 bytes this is 52 / 3 * 4 =
    // 68 characters; in lines mode (68 + 63) / 64 = 2 newlines make it 70.
    std::int64_t chars = (static_cast<std::int64_t>(length) + 2) / 3 * 4;
    if (flags == LUMIQEX_BASE64_LINES)
        chars += (chars + kLineChars - 1) / kLineChars;
    // The returned size includes the terminator and must fit an int.
    if (chars + 1 > INT_MAX)
        return fail(LUMIQEX_ERR_ARGUMENT);
    auto* out = static_cast<char*>(toolkit_alloc(static_cast<std::size_t>(chars) + 1));
    if (out == nullptr)
        return fail(LUMIQEX_ERR_NO_MEMORY);
    auto* cursor = reinterpret_cast<unsigned char*>(out);
    int step = flags == LUMIQEX_BASE64_LINES ? kLineBytes : (length > 0 ? length : 1);
    for (int done = 0; done < length; done += step) {
        int piece = length - done < step ? length - done : step;
        // EVP_EncodeBlock also writes a terminator that its result leaves out. The newline, the
        // next piece or the final terminator overwrites it, so the buffer needs no room beyond
        // chars + 1.
        cursor += EVP_EncodeBlock(cursor, data + done, piece);
        if (flags == LUMIQEX_BASE64_LINES)
            *cursor++ = '\n';
    }
    *cursor = '\0';
    *text = out;
    // The terminator is counted, so empty input returns 1 with an empty string.
    return static_cast<int>(chars) + 1;
}

int base64_decode(int version, const char* text, int length, unsigned char** data, int flags)
{
    if (data != nullptr)
        *data = nullptr;
    if (int refused = check_call(version))
        return refused;
    if (data == nullptr || length < 0 || (text == nullptr && length > 0) || flags != 0)
        return fail(LUMIQEX_ERR_ARGUMENT);
    // The text may carry a secret: the compacted copy is wiped.
    SecretBytes compact;
    // The extra byte keeps the requested size above zero when length is 0.
    if (!compact.assign(nullptr, 0, static_cast<std::size_t>(length) + 1))
        return fail(LUMIQEX_ERR_NO_MEMORY);
    std::size_t kept = 0;
    for (int i = 0; i < length; ++i)
        if (!is_space(text[i]))
            compact.data()[kept++] = static_cast<unsigned char>(text[i]);
    // Upper bound for the decoded bytes, plus one for the terminator; padding only makes the
    // result shorter.
    auto* out = static_cast<unsigned char*>(toolkit_alloc(kept / 4 * 3 + 1));
    if (out == nullptr)
        return fail(LUMIQEX_ERR_NO_MEMORY);
    long decoded = decode_quanta(reinterpret_cast<const char*>(compact.data()), kept, out);
    if (decoded < 0) {
        // Freed here because the caller gets no pointer on failure: *data is still null.
        toolkit_free(out);
        return fail(LUMIQEX_ERR_BAD_DATA);
    }
    out[decoded] = '\0';
    *data = out;
    // Counts the added zero byte as well, so "QQ==" returns 2 for one decoded byte.
    return static_cast<int>(decoded) + 1;
}

} // namespace zxstandin
