#ifndef VQ_PROPERTIES_H
#define VQ_PROPERTIES_H

/* The reader of the connection API's property files ("name = value" lines). */

#include <cstdio>
#include <map>

#include "vq_export.h"

namespace DarvUtil {

/* Byte-wise order of two texts (strcmp). */
struct VQ_EXPORT CharPtrValComp {
    bool operator()(const char* left, const char* right) const;
};

/* Name to value, both owned heap texts, in byte-wise order of the names.
   Lines are trimmed; a line without "=" or with an empty value is ignored;
   the first line of a name wins. There is no comment syntax. */
class VQ_EXPORT VqProperties {
public:
    /* The longest line read; longer lines are skipped whole. */
    enum { MAX_LINE = 1023 };

    VqProperties();
    ~VqProperties();
    VqProperties(const VqProperties&) = delete;
    VqProperties& operator=(const VqProperties&) = delete;

    /* Adds the file's properties; false when it cannot be opened. */
    bool load(const char* path);
    /* The value of name, or null. */
    const char* getProperty(const char* name) const;
    /* The value of name, or fallback. */
    const char* getProperty(const char* name, const char* fallback) const;
    /* The i-th name in byte-wise order, or null past the end. */
    const char* getPropertyNameAt(int index) const;
    /* Removes every leading and trailing byte of code 32 or less, in place;
       returns text. */
    static char* trim(char* text);

private:
    std::map<char*, char*, CharPtrValComp> m_properties;
    FILE* m_file; /* open only while loading */
};

} // namespace DarvUtil

#endif
