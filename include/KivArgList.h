#ifndef KIV_ARG_LIST_H
#define KIV_ARG_LIST_H

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "VqPortable.h"

/* The argument list of one log message: up to 15 texts held back to back,
   each followed by a NUL byte. An argument offered when the list is full is
   dropped. */
class KivArgList {
public:
    static constexpr uint64_t kMaxArguments = 15;

    /* A character array (up to its terminator), a text pointer (null is
       added as "<null>") or an integer (its decimal text, '-' in front
       when negative). */
    template <typename T>
    void add(const T& value)
    {
        if (count >= kMaxArguments)
            return;
        using Plain = std::remove_cv_t<T>;
        if constexpr (std::is_array_v<Plain>) {
            static_assert(std::is_same_v<std::remove_cv_t<std::remove_extent_t<Plain>>, char>,
                          "only character arrays are texts");
            appendText(value, strnlen(value, std::extent_v<Plain>));
        } else if constexpr (std::is_null_pointer_v<Plain>) {
            appendText("<null>", 6);
        } else if constexpr (std::is_pointer_v<Plain>) {
            static_assert(std::is_same_v<std::remove_cv_t<std::remove_pointer_t<Plain>>, char>,
                          "only character pointers are texts");
            const char* text = value ? value : "<null>";
            appendText(text, std::strlen(text));
        } else {
            static_assert(std::is_integral_v<Plain>, "arguments are texts or integers");
            appendNumber(value);
        }
    }

    void clear()
    {
        count = 0;
        text.clear();
    }

    /* The index-th argument (from 0), or null past the last one. */
    const char* at(uint64_t index) const
    {
        if (index >= count)
            return nullptr;
        const char* p = text.c_str();
        for (uint64_t i = 0; i < index; ++i)
            p += std::strlen(p) + 1;
        return p;
    }

    uint64_t count = 0;
    std::string text;

private:
    void appendText(const char* value, size_t length)
    {
        text.append(value, length);
        text.push_back('\0');
        ++count;
    }

    template <typename N>
    void appendNumber(N value)
    {
        char digits[24];
        if constexpr (std::is_signed_v<N>) {
            if (value < 0) {
                digits[0] = '-';
                /* The magnitude of the most negative value fits unsigned. */
                uint64_t magnitude = 0 - static_cast<uint64_t>(static_cast<int64_t>(value));
                number2string(magnitude, digits + 1);
                appendText(digits, std::strlen(digits));
                return;
            }
        }
        number2string(static_cast<uint64_t>(value), digits);
        appendText(digits, std::strlen(digits));
    }
};

#endif
