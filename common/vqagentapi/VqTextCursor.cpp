/*
 * Implements bounded text pieces and a forward-only cursor over them, along with a strict decimal
 * parser built on both. Spans point into the caller's text and own nothing, so that text must
 * outlive them. Taking or skipping moves the cursor but never past the end.
 */
#include "VqTextCursor.h"

#include <cstring>

namespace {

// Folds only A to Z, so comparisons do not depend on the locale and bytes outside ASCII must match
// exactly.
char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool inSet(char c, const char* set)
{
    for (const char* p = set; *p; ++p)
        if (*p == c)
            return true;
    return false;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

VqTextSpan VqTextSpan::Of(const char* text)
{
    return text ? VqTextSpan(text, std::strlen(text)) : VqTextSpan();
}

bool VqTextSpan::StartsWithIgnoreCase(const char* prefix) const
{
    std::size_t i = 0;
    // The length is tested before the character is read, so a prefix longer than the span fails
    // without reading beyond it.
    for (; prefix[i]; ++i)
        if (i >= length || lowerAscii(data[i]) != lowerAscii(prefix[i]))
            return false;
    return true;
}

bool VqTextSpan::EqualsIgnoreCase(const char* word) const
{
    return std::strlen(word) == length && StartsWithIgnoreCase(word);
}

VqTextSpan VqTextSpan::Trimmed() const
{
    std::size_t begin = 0;
    std::size_t end = length;
    while (begin < end && isBlank(data[begin]))
        ++begin;
    while (end > begin && isBlank(data[end - 1]))
        --end;
    return VqTextSpan(data + begin, end - begin);
}

bool VqTextSpan::CopyTo(char* out, std::size_t size) const
{
    // A length equal to size is refused as well, because the terminator needs one more byte.
    if (!out || length >= size)
        return false;
    // An empty span may hold a null pointer, which memcpy must not be given.
    if (length)
        std::memcpy(out, data, length);
    out[length] = '\0';
    return true;
}

bool VqTextCursor::SkipChar(char c)
{
    if (AtEnd() || m_text.data[m_position] != c)
        return false;
    ++m_position;
    return true;
}

std::size_t VqTextCursor::SkipAny(const char* set)
{
    const std::size_t start = m_position;
    while (!AtEnd() && inSet(m_text.data[m_position], set))
        ++m_position;
    return m_position - start;
}

VqTextSpan VqTextCursor::TakeUntilAny(const char* set)
{
    const std::size_t start = m_position;
    while (!AtEnd() && !inSet(m_text.data[m_position], set))
        ++m_position;
    return VqTextSpan(m_text.data + start, m_position - start);
}

VqTextSpan VqTextCursor::Rest() const
{
    return AtEnd() ? VqTextSpan() : VqTextSpan(m_text.data + m_position, m_text.length - m_position);
}

bool VqParseDecimal(VqTextSpan text, long min, long max, long& out)
{
    VqTextCursor cursor(text.Trimmed());
    const bool negative = cursor.SkipChar('-');
    // No character is in the empty set, so this takes all that is left. A lone "-" leaves nothing
    // and is refused.
    VqTextSpan digits = cursor.TakeUntilAny("");
    if (digits.empty())
        return false;
    /* Bounded well below overflow: no accepted range needs more. */
    const unsigned long long cap = 1000000000000000000ULL;
    unsigned long long magnitude = 0;
    for (std::size_t i = 0; i < digits.length; ++i) {
        const char c = digits.data[i];
        if (c < '0' || c > '9')
            return false;
        magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
        // Checked after every digit: the previous value is at most the cap, so ten times it plus 9
        // still fits in 64 unsigned bits.
        if (magnitude > cap)
            return false;
    }
    const long long value = negative ? -static_cast<long long>(magnitude)
                                     : static_cast<long long>(magnitude);
    if (value < min || value > max)
        return false;
    out = static_cast<long>(value);
    return true;
}
