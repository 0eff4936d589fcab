#ifndef VQ_TEST_TEXT_PATTERN_H
#define VQ_TEST_TEXT_PATTERN_H

#include <cctype>
#include <string>

/* Whole-text match against a small pattern: '#' one digit, '@' one letter,
   '*' any run of characters, '\' takes the next character literally;
   everything else matches itself. (std::regex trips the sanitizer build's
   warnings, and these tests need no more than this.) */
inline bool VqMatchesPattern(const char* text, const char* pattern)
{
    for (;; ++text, ++pattern) {
        switch (*pattern) {
        case '\0':
            return *text == '\0';
        case '*':
            for (const char* rest = text;; ++rest) {
                if (VqMatchesPattern(rest, pattern + 1))
                    return true;
                if (*rest == '\0')
                    return false;
            }
        case '#':
            if (!std::isdigit(static_cast<unsigned char>(*text)))
                return false;
            break;
        case '@':
            if (!std::isalpha(static_cast<unsigned char>(*text)))
                return false;
            break;
        case '\\':
            ++pattern;
            if (*pattern == '\0' || *text != *pattern)
                return false;
            break;
        default:
            if (*text != *pattern)
                return false;
        }
    }
}

inline bool VqMatchesPattern(const std::string& text, const std::string& pattern)
{
    return VqMatchesPattern(text.c_str(), pattern.c_str());
}

#endif
