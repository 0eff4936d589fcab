/*
 * Converts between bytes and Base64 text through the lumiqex toolkit, into a buffer of fixed size
 * owned by the caller. Both directions check their arguments, prepare the toolkit with
 * Vq_LumiqPrep and let it allocate the result, which takeResult then copies, pads and frees. The
 * return value is the number of bytes copied, or -1; a usable output buffer is zeroed on failure.
 */
#include "VqBase64.h"

#include <climits>
#include <cstring>

#include "LumiqPrep.h"
#include "lumiqex_ops.h"

namespace {

void zeroFill(void* out, int outSize)
{
    std::memset(out, 0, static_cast<std::size_t>(outSize));
}

// Copies a toolkit result whose reported count includes a terminator into
// out, zero-fills the rest and releases the toolkit's buffer.
int takeResult(int reported, void* result, void* out, int outSize)
{
    int copied = -1;
    if (reported <= 0) {
        lumiqex_error_clear(LUMIQEX_INTERFACE_VERSION);
    } else if (result != nullptr && reported - 1 <= outSize) {
        // The terminator is dropped: a reported 5 copies 4 bytes. With outSize 4 that fits but
        // leaves no NUL in out; with outSize 8 the last 4 bytes become zero.
        copied = reported - 1;
        std::memcpy(out, result, static_cast<std::size_t>(copied));
        std::memset(static_cast<char*>(out) + copied, 0, static_cast<std::size_t>(outSize - copied));
    }
    if (copied < 0)
        zeroFill(out, outSize);
    if (result != nullptr)
        lumiqex_mem_free(LUMIQEX_INTERFACE_VERSION, result);
    return copied;
}

}  // namespace

int ascii_encode_zxpki(const unsigned char* data, int n, char* out, int outSize)
{
    if (out == nullptr || outSize <= 0)
        return -1;
    if (data == nullptr || n <= 0 || Vq_LumiqPrep() < 0) {
        zeroFill(out, outSize);
        return -1;
    }
    char* text = nullptr;
    const int reported =
        lumiqex_base64_encode(LUMIQEX_INTERFACE_VERSION, data, n, &text, LUMIQEX_BASE64_ONE_LINE);
    return takeResult(reported, text, out, outSize);
}

int ascii_decode_zxpki(const char* text, unsigned char* out, int outSize)
{
    if (out == nullptr || outSize <= 0)
        return -1;
    zeroFill(out, outSize);
    if (text == nullptr)
        return -1;
    const std::size_t len = std::strlen(text);
    // Empty text decodes to zero bytes without needing the toolkit, whereas the encoder refuses
    // empty input.
    if (len == 0)
        return 0;
    if (len > static_cast<std::size_t>(INT_MAX) || Vq_LumiqPrep() < 0)
        return -1;
    unsigned char* data = nullptr;
    const int reported =
        lumiqex_base64_decode(LUMIQEX_INTERFACE_VERSION, text, static_cast<int>(len), &data, 0);
    return takeResult(reported, data, out, outSize);
}
