// Case-insensitive search and the decimal numbers of the configuration
// parsers.
#include <gtest/gtest.h>

#include <climits>

#include "VqAgentApiConfig.h"
#include "VqTextCursor.h"

namespace {

TEST(VqStristr, FindsTheFirstPlaceIgnoringCase)
{
    // An empty pattern gives null here, unlike strstr, which would return the start of the text.
    // In "aAab" the pattern "AAB" matches two letters at offset 0 and then fails, so the search
    // must go back and start again at offset 1, where it succeeds.
    static const char hello[] = "Hello";
    struct Case {
        const char* text;
        const char* pattern;
        long offset; /* -1: null */
    } cases[] = {{hello, "LL", 2},   {hello, "hello", 0}, {hello, "O", 4},  {hello, "", -1},
                 {hello, "lo!", -1}, {hello, "xyz", -1},  {nullptr, "a", -1}, {hello, nullptr, -1},
                 {"aAab", "AAB", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " / " + (c.pattern ? c.pattern : "(null)"));
        const char* found = vq_stristr(c.text, c.pattern);
        if (c.offset < 0)
            EXPECT_EQ(found, nullptr);
        else
            EXPECT_EQ(found, c.text + c.offset);
    }
}

TEST(VqParseDecimal, AcceptsOnlyWholeNumbersInRange)
{
    // Blanks around a number are accepted, but not between digits, and a leading plus is refused.
    // Both bounds belong to the range: 100 passes with a maximum of 100, and 101 does not.
    struct Case {
        const char* text;
        long min, max;
        bool ok;
        long value;
    } cases[] = {{"42", 0, 100, true, 42},          {" 7 ", 0, 100, true, 7},
                 {"-5", -10, 10, true, -5},         {"-5", 0, 10, false, 0},
                 {"101", 0, 100, false, 0},         {"100", 0, 100, true, 100},
                 {"", 0, 100, false, 0},            {"-", 0, 100, false, 0},
                 {"4 2", 0, 100, false, 0},         {"0x10", 0, 100, false, 0},
                 {"+1", 0, 100, false, 0},          {"2147483647", 0, INT_MAX, true, INT_MAX},
                 {"2147483648", 0, INT_MAX, false, 0},
                 {"99999999999999999999999", 0, LONG_MAX, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No case expects -99, so finding it afterwards proves that a refused text leaves the
        // caller's value untouched.
        long value = -99;
        EXPECT_EQ(VqParseDecimal(VqTextSpan::Of(c.text), c.min, c.max, value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : -99);
    }
}

} // namespace
