#include "VqConApiTraceFormat.h"

#include <cstdarg>
#include <cstdio>
#include <string>

void TR_LogFormat(int id, const char* format, ...)
{
    if (!TR_IsEnabled(id))
        return;
    char small[512];
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(small, sizeof small, format, arguments);
    va_end(arguments);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(length) < sizeof small) {
        va_end(again);
        TR_Log(id, small);
        return;
    }
    /* A long text still reaches TR_Log whole, which refuses it in its own
       words. */
    try {
        std::string text(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(&text[0], text.size(), format, again);
        text.resize(static_cast<size_t>(length));
        TR_Log(id, text.c_str());
    } catch (...) {
        /* No memory for the line: it is dropped. */
    }
    va_end(again);
}
