/*
 * Reads the older text configuration one line at a time and cuts each line into spans.
 * VqReadConfigLine fills the caller's buffer, VqSplitConfigLine takes a name and value from such
 * text, and VqTrailingConfigValue reads what the split left in rest. The two splitters work on
 * spans through a VqTextCursor and report malformed quoting by returning false.
 */
#include "VqConfigLines.h"

namespace {

const char kNameDelimiters[] = " =\"\r\n";
const char kValueDelimiters[] = "\"\r\n";

} // namespace

VqConfigLineResult VqReadConfigLine(std::FILE* file, char* buffer, std::size_t size)
{
    std::size_t length = 0;
    int c;
    while ((c = std::getc(file)) != EOF) {
        if (c == '\n')
            break;
        if (c == '\0')
            return VqConfigLineResult::kBinary;
        // One byte stays reserved for the terminator: with size 1024, the 1024th character before
        // a line feed gives kTooLong.
        if (length + 1 >= size)
            return VqConfigLineResult::kTooLong;
        buffer[length++] = static_cast<char>(c);
    }
    if (c == EOF) {
        if (std::ferror(file))
            return VqConfigLineResult::kError;
        // A last line without a line feed still counts as a line; the call after it gets kEnd.
        if (length == 0)
            return VqConfigLineResult::kEnd;
    }
    buffer[length] = '\0';
    return VqConfigLineResult::kLine;
}

bool VqSplitConfigLine(VqTextSpan line, VqConfigLine& out)
{
    out = VqConfigLine();
    VqTextCursor cursor(line);
    cursor.SkipAny(kNameDelimiters);
    out.name = cursor.TakeUntilAny(kNameDelimiters);
    if (out.name.empty())
        return true;

    /* The character that ended the name is passed over whatever it is, so
       name="value" and name"value" both open a quoted value. */
    bool opened = cursor.Peek() == '"';
    if (!cursor.AtEnd())
        cursor.SkipChar(cursor.Peek());
    while (!cursor.AtEnd() && (cursor.Peek() == '"' || cursor.Peek() == '\r' || cursor.Peek() == '\n')) {
        opened = opened || cursor.Peek() == '"';
        cursor.SkipChar(cursor.Peek());
    }
    out.value = cursor.TakeUntilAny(kValueDelimiters);
    if (out.value.empty())
        return true;
    out.closedByQuote = cursor.SkipChar('"');
    out.rest = cursor.Rest();
    // a="b" pairs and passes; a="b and a=b" both fail.
    return opened == out.closedByQuote;
}

bool VqTrailingConfigValue(VqTextSpan rest, VqTextSpan& value)
{
    value = VqTextSpan();
    VqTextCursor cursor(rest);
    cursor.SkipAny(" \t");
    if (cursor.AtEnd())
        return true;
    const bool opened = cursor.SkipChar('"');
    const VqTextSpan text = cursor.TakeUntilAny("\"");
    const bool closed = cursor.SkipChar('"');
    cursor.SkipAny(" \t");
    if (opened != closed || !cursor.AtEnd())
        return false;
    value = text.Trimmed();
    return true;
}
