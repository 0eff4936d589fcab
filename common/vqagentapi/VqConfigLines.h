#ifndef VQ_CONFIG_LINES_H
#define VQ_CONFIG_LINES_H

#include <cstdio>

#include "VqTextCursor.h"

/* Lines of the older text configuration file: at most
   VQ_CONFIG_LINE_SIZE - 1 characters before the line feed. */
#define VQ_CONFIG_LINE_SIZE 1024

enum class VqConfigLineResult {
    kLine,    /* a line, without its line feed, NUL-terminated */
    kEnd,     /* no more lines */
    kTooLong, /* the line does not fit the buffer */
    kBinary,  /* the line holds a NUL byte: not a text file */
    kError,   /* the read failed */
};

/* Reads the next line into buffer (size bytes). A line that does not fit is
   refused whole rather than split into two. */
VqConfigLineResult VqReadConfigLine(std::FILE* file, char* buffer, std::size_t size);

/* One line split into a name and a value. The name is the first run of
   characters that are none of blank, '=', double quote, CR and LF; the
   character that ends it is passed over; the value is the next run up to a
   double quote, CR or LF, after passing over any of those. */
struct VqConfigLine {
    VqTextSpan name;
    VqTextSpan value;
    bool closedByQuote = false; /* the value ended at a double quote */
    VqTextSpan rest;            /* after that quote */
};

/* False for a line without a name and for a value whose double quotes do
   not pair: opened without being closed, or closed without being opened. */
bool VqSplitConfigLine(VqTextSpan line, VqConfigLine& out);

/* The text after a quoted value, read as one more value: blanks around it,
   optionally in double quotes that must pair; nothing may follow it.
   False when the text is malformed; value is empty when there is none. */
bool VqTrailingConfigValue(VqTextSpan rest, VqTextSpan& value);

#endif
