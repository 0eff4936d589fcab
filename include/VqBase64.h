#ifndef VQ_BASE64_H
#define VQ_BASE64_H

#include "vq_export.h"

/* Base64 text forms (RFC 4648 alphabet, "=" padding, no line breaks).
   Every protected text form of the library is written and read here.

   Results: the text or byte length on success, -1 on any error. On an
   error the output buffer is zero-filled, unless the buffer itself was
   unusable (null or outSize <= 0), in which case it is left untouched. */

/* Writes the NUL-terminated Base64 text of n bytes; out needs at least
   ascii_encode_get_size(n) bytes. Returns the text length. */
VQ_EXPORT int ascii_encode(const unsigned char* data, int n, char* out, int outSize);

/* 4*floor((n+2)/3)+1: the buffer size ascii_encode needs for n bytes
   (1 for n <= 0, -1 when the size does not fit an int). */
VQ_EXPORT int ascii_encode_get_size(int n);

/* Strict decoder: white space is skipped anywhere, padding must be
   exact and the left-over bits zero, and out must hold exactly the
   decoded bytes (the rest of out is zero-filled). Returns the decoded
   length, 0 for an empty text. */
VQ_EXPORT int ascii_decode(const char* text, unsigned char* out, int outSize);

/* ascii_decode of the text with its white space removed first. */
VQ_EXPORT int ascii_strip_decode(const char* text, unsigned char* out, int outSize);

/* The same text forms computed by the PKI toolkit. Unlike ascii_encode,
   the text is not terminated when it fills out exactly. */
VQ_EXPORT int ascii_encode_zxpki(const unsigned char* data, int n, char* out, int outSize);
VQ_EXPORT int ascii_decode_zxpki(const char* text, unsigned char* out, int outSize);

#endif
