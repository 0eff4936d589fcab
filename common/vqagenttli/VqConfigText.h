#ifndef VQ_CONFIG_TEXT_H
#define VQ_CONFIG_TEXT_H

#include <cstddef>

/* Small text and descriptor helpers of the host configuration file. Every
   text here may hold a secret, so it is wiped before it is freed. */

/* A new[] copy of length bytes of text with a NUL; null when out of memory. */
char* VqConfigDupText(const char* text, std::size_t length);
char* VqConfigDupText(const char* text);
/* Wipes and frees a text made by VqConfigDupText; sets it to null. */
void VqConfigFreeText(char*& text);

/* Blank as the trimming of the portability library sees it. */
bool VqConfigIsBlank(char c);

/* write(2) / pwrite(2) of all n bytes, retrying on interruption and short
   writes; false on an error. */
bool VqConfigWriteAll(int fd, const char* data, std::size_t n);
bool VqConfigPwriteAll(int fd, const char* data, std::size_t n, long long offset);
/* pread(2) of exactly n bytes from offset; false on an error or when the
   file ends before n bytes. */
bool VqConfigPreadAll(int fd, char* data, std::size_t n, long long offset);

#endif
