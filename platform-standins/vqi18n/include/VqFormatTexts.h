#ifndef VQ_FORMAT_TEXTS_H
#define VQ_FORMAT_TEXTS_H

#include <cstddef>
#include <string>

#include "vqi18n_export.h"

/* The one formatter of the logging and portability libraries.
   Every conversion of format (%s, %d, %ld, %02ld, %u, %p, %3.4g, %x, ...)
   takes the next text of texts: callers pass numbers already as text.
   Flags and width pad the text ('-' left-justifies; '0' pads numeric
   conversions with zeros after any sign); a precision cuts a text
   conversion (and a floating one) to that many characters and gives an
   integer conversion at least that many digits; '*' takes its number from
   the next text. "%%" is a percent sign; "%n" writes nothing. A null text
   prints "<null>"; a conversion past the last text prints nothing, and the
   list is never read past count.
   Writes at most size bytes with the terminator (like snprintf) and returns
   the full length of the result. */
VQI18N_API size_t VqFormatTexts(char* out, size_t size, const char* format, int count,
                                const char* const* texts);

/* The same into a string. */
VQI18N_API std::string VqFormatTextsToString(const char* format, int count,
                                             const char* const* texts);

#endif
