/*
 * Expands a printf-like format whose arguments are all texts. VqFormatTexts copies plain
 * characters to a Sink and, for each conversion, lets parseSpec read the flags and emit lay out
 * the next text from Args. Sink keeps counting after the buffer is full, so the result tells the
 * length that was needed. The string version relies on this to size its second pass. Parsing and
 * output share one Args, so a '*' uses up a text before the value it applies to.
 */
#include "VqFormatTexts.h"

#include <cstdlib>
#include <cstring>

namespace {

/* Appends to a bounded output while counting the full length. */
class Sink {
public:
    Sink(char* out, size_t size) : m_out(out), m_size(size) {}

    void put(char c)
    {
        // Keeps one byte free for the terminator. With size 4, "abcdef" stores "abc" and still
        // counts 6.
        if (m_out && m_length + 1 < m_size)
            m_out[m_length] = c;
        ++m_length;
    }
    void put(const char* text, size_t length)
    {
        for (size_t i = 0; i < length; ++i)
            put(text[i]);
    }
    void pad(char c, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            put(c);
    }
    size_t finish()
    {
        // The terminator goes after the text, or into the last byte if the text was cut; size 0
        // writes nothing.
        if (m_out && m_size > 0)
            m_out[m_length < m_size ? m_length : m_size - 1] = '\0';
        return m_length;
    }

private:
    char* m_out;
    size_t m_size;
    size_t m_length = 0;
};

/* The texts in order; never reads past count. */
class Args {
public:
    // A null list counts as empty, whatever count says.
    Args(int count, const char* const* texts) : m_count(texts ? count : 0), m_texts(texts) {}

    // False means the list is used up; a null entry still counts as a text.
    bool next(const char*& text)
    {
        if (m_index >= m_count)
            return false;
        text = m_texts[m_index++];
        if (!text)
            text = "<null>";
        return true;
    }
    /* A '*' width or precision: the next text as a number (0 when missing). */
    long nextNumber()
    {
        const char* text = nullptr;
        return next(text) ? std::strtol(text, nullptr, 10) : 0;
    }

private:
    int m_count;
    const char* const* m_texts;
    int m_index = 0;
};

struct Spec {
    bool left = false;
    bool zero = false;
    long width = 0;
    // A negative value means no precision was given, which differs from 0.
    long precision = -1;
    char conversion = 0;
};

bool isIntegerConversion(char c)
{
    // 'p' is treated as an integer. strchr would also match a NUL, but emit is never called with
    // one.
    return std::strchr("diuoxXcp", c) != nullptr && c != 'c';
}
bool isFloatConversion(char c)
{
    return std::strchr("eEfFgGaA", c) != nullptr;
}

/* Parses the conversion that starts after '%'; returns the position after it. */
const char* parseSpec(const char* p, Args& args, Spec& spec)
{
    // Zeros before the width are flags: "%05d" sets zero and then reads width 5. The flags '+',
    // blank, '#' and the quote are accepted without effect.
    for (;; ++p) {
        if (*p == '-')
            spec.left = true;
        else if (*p == '0')
            spec.zero = true;
        else if (*p != '+' && *p != ' ' && *p != '#' && *p != '\'')
            break;
    }
    if (*p == '*') {
        spec.width = args.nextNumber();
        // As in printf, a negative '*' width means left-justify: -8 gives width 8 on the left.
        if (spec.width < 0) {
            spec.left = true;
            spec.width = -spec.width;
        }
        ++p;
    } else {
        while (*p >= '0' && *p <= '9')
            spec.width = spec.width * 10 + (*p++ - '0');
    }
    if (*p == '.') {
        ++p;
        // A dot without digits means precision 0, so "%.s" prints no characters. A negative '*'
        // precision counts as none.
        spec.precision = 0;
        if (*p == '*') {
            spec.precision = args.nextNumber();
            ++p;
        } else {
            while (*p >= '0' && *p <= '9')
                spec.precision = spec.precision * 10 + (*p++ - '0');
        }
    }
    // Length modifiers mean nothing here, since the values are already text. The test of *p comes
    // first because strchr would match the terminator and run past the end.
    while (*p && std::strchr("hlLqjzt", *p))
        ++p;
    spec.conversion = *p;
    // At the end of the format the position stays on the terminator, so the caller cannot step
    // over it.
    return *p ? p + 1 : p;
}

void emit(Sink& sink, const Spec& spec, const char* text)
{
    size_t length = std::strlen(text);
    const char* sign = "";
    size_t signLength = 0;
    size_t leadingZeros = 0;
    const bool integer = isIntegerConversion(spec.conversion);
    if (spec.conversion == 'c') {
        length = length > 0 ? 1 : 0;
    } else if (spec.precision >= 0 && !integer) {
        // Cuts characters, not decimals, and counts the sign: "3.14159" under "%.4g" becomes
        // "3.14".
        if (length > static_cast<size_t>(spec.precision))
            length = static_cast<size_t>(spec.precision);
    }
    const bool numeric = integer || isFloatConversion(spec.conversion);
    // The sign is split off so that zeros go between it and the digits: "-42" under "%06d" gives
    // "-00042".
    if (numeric && (text[0] == '-' || text[0] == '+') && length > 0) {
        sign = text;
        signLength = 1;
        text += 1;
        length -= 1;
    }
    // Precision is a minimum digit count for integers: "42" under "%.5d" gets three zeros and
    // becomes "00042".
    if (integer && spec.precision >= 0 && length < static_cast<size_t>(spec.precision))
        leadingZeros = static_cast<size_t>(spec.precision) - length;
    size_t total = signLength + leadingZeros + length;
    size_t padding = spec.width > 0 && static_cast<size_t>(spec.width) > total
                         ? static_cast<size_t>(spec.width) - total
                         : 0;
    // An integer precision or left-justifying overrides the '0' flag: "-5" under "%08.3d" is four
    // blanks and "-005".
    if (numeric && spec.zero && !spec.left && !(integer && spec.precision >= 0)) {
        leadingZeros += padding;
        padding = 0;
    }
    if (!spec.left)
        sink.pad(' ', padding);
    sink.put(sign, signLength);
    sink.pad('0', leadingZeros);
    sink.put(text, length);
    if (spec.left)
        sink.pad(' ', padding);
}

} // namespace

size_t VqFormatTexts(char* out, size_t size, const char* format, int count,
                     const char* const* texts)
{
    Sink sink(out, size);
    Args args(count, texts);
    const char* p = format ? format : "";
    while (*p) {
        if (*p != '%') {
            sink.put(*p++);
            continue;
        }
        ++p;
        if (*p == '%') {
            sink.put('%');
            ++p;
            continue;
        }
        Spec spec;
        const char* start = p;
        p = parseSpec(p, args, spec);
        if (spec.conversion == 0) {
            /* A lone '%' at the end of the format stays as written. */
            sink.put('%');
            sink.put(start, static_cast<size_t>(p - start));
            break;
        }
        // No value is taken from the list, so the next conversion still gets its own text.
        if (spec.conversion == 'n')
            continue;
        const char* text = nullptr;
        // Past the end of the list an empty text is laid out, so a width still pads.
        if (!args.next(text))
            text = "";
        emit(sink, spec, text);
    }
    return sink.finish();
}

std::string VqFormatTextsToString(const char* format, int count, const char* const* texts)
{
    char small[256];
    size_t length = VqFormatTexts(small, sizeof small, format, count, texts);
    // Short results need one pass. From 256 characters on, the terminator no longer fits and the
    // text is formatted again at full size.
    if (length < sizeof small)
        return std::string(small, length);
    std::string result(length + 1, '\0');
    VqFormatTexts(&result[0], result.size(), format, count, texts);
    // Drops the byte that was reserved for the terminator.
    result.resize(length);
    return result;
}
