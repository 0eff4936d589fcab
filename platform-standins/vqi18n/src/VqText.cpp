/*
 * Text helpers that trim blanks in place, write an unsigned number in decimal, and print formatted
 * text to a stream. They keep no state of their own.
 */
#include <cstring>

#include "VqFormatTexts.h"
#include "VqPortable.h"

namespace {

bool isBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

char* VqUTF8Trim(char* text, int mode, int, int)
{
    if (!text)
        return text;
    size_t length = std::strlen(text);
    // Trimming the tail first shortens what the move below has to shift.
    if (mode & VQ_TRIM_TRAILING) {
        while (length > 0 && isBlank(static_cast<unsigned char>(text[length - 1])))
            text[--length] = '\0';
    }
    if (mode & VQ_TRIM_LEADING) {
        size_t start = 0;
        while (start < length && isBlank(static_cast<unsigned char>(text[start])))
            ++start;
        // The extra 1 carries the terminator: two blanks and "ab" move 3 bytes.
        if (start > 0)
            std::memmove(text, text + start, length - start + 1);
    }
    return text;
}

char* number2string(uint64_t value, char* buffer)
{
    // The largest 64-bit value has 20 digits, so buffer needs up to 21 bytes with the terminator.
    char digits[21];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t i = 0; i < n; ++i)
        buffer[i] = digits[n - 1 - i];
    buffer[n] = '\0';
    return buffer;
}

int safe_fprintf_impl(FILE* stream, const char* format, int count, const char* const* texts)
{
    if (!stream)
        return -1;
    std::string text = VqFormatTextsToString(format, count, texts);
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size())
        return -1;
    return static_cast<int>(text.size());
}
