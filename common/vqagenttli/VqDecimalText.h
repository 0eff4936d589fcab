#ifndef VQ_DECIMAL_TEXT_H
#define VQ_DECIMAL_TEXT_H

#include <stdio.h>

/* A number as decimal text, for the trace file, whose callers pass every
   number already converted. Lives until the end of the full expression when
   used as a temporary. */
class VqDecimalText {
public:
    explicit VqDecimalText(long value) { snprintf(text_, sizeof text_, "%ld", value); }
    const char* c_str() const { return text_; }

private:
    char text_[24];
};

#endif
