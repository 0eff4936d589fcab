#ifndef VQ_TEXT_CURSOR_H
#define VQ_TEXT_CURSOR_H

#include <cstddef>

/* A piece of a text: not NUL-terminated, never read past its length. */
struct VqTextSpan {
    const char* data = nullptr;
    std::size_t length = 0;

    VqTextSpan() = default;
    VqTextSpan(const char* text, std::size_t size) : data(text), length(size) {}
    /* The whole of a NUL-terminated text (null gives the empty span). */
    static VqTextSpan Of(const char* text);

    bool empty() const { return length == 0; }
    bool EqualsIgnoreCase(const char* word) const;
    bool StartsWithIgnoreCase(const char* prefix) const;
    /* Without blanks and tabs at both ends. */
    VqTextSpan Trimmed() const;
    /* Copies the text and a terminator into out (size bytes); false, with
       out untouched, when it does not fit. */
    bool CopyTo(char* out, std::size_t size) const;
};

/* The one reading position of the configuration parsers. Every step is
   checked against the end of the text; a character set is a
   NUL-terminated list, so a NUL byte in the text belongs to no set. */
class VqTextCursor {
public:
    explicit VqTextCursor(VqTextSpan text) : m_text(text) {}

    bool AtEnd() const { return m_position >= m_text.length; }
    /* The next character, or NUL at the end. */
    char Peek() const { return AtEnd() ? '\0' : m_text.data[m_position]; }
    /* Steps over the next character when it is c. */
    bool SkipChar(char c);
    /* Steps over every next character that is in set; the count. */
    std::size_t SkipAny(const char* set);
    /* The run of characters up to the first one in set (or the end); the
       cursor stops on that character. */
    VqTextSpan TakeUntilAny(const char* set);
    /* What is left. */
    VqTextSpan Rest() const;

private:
    VqTextSpan m_text;
    std::size_t m_position = 0;
};

/* A decimal number with optional blanks around it and an optional '-',
   between min and max; false for anything else (out untouched). */
bool VqParseDecimal(VqTextSpan text, long min, long max, long& out);

#endif
