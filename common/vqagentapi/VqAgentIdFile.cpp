/*
 * Keeps an agent's GUID in a small text file. Reading hands each line to the line splitter and
 * stops at the first one that yields a value; writing replaces the whole content with one line
 * that the reader accepts.
 */
#include "VqAgentIdFile.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "VqPortable.h"
#include "VqRegularFile.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool isSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '=' || c == '"' || c == '\r' || c == '\n';
}

bool endsValue(char c)
{
    return c == '"' || c == '\r' || c == '\n' || c == '\0';
}

// The match may sit anywhere in the line, so ID=guid1 counts as well and yields guid1.
bool holdsGuid(const char* line)
{
    for (const char* p = line; *p; ++p)
        if (strncasecmp(p, "GUID", 4) == 0)
            return true;
    return false;
}

} // namespace

bool VqGuidOfLine(const char* line, char* out)
{
    if (!line || line[0] == '#' || !holdsGuid(line))
        return false;
    const char* p = line;
    while (*p && isSeparator(*p))
        ++p;
    const char* name = p;
    while (*p && !isSeparator(*p))
        ++p;
    if (p == name || *p == '\0')
        return false;
    ++p; // the one character that ended the name
    // With GUID="abc" the step above passes the '=', this loop passes the quote, and the value
    // ends before the closing quote as abc.
    while (*p == '"' || *p == '\r' || *p == '\n')
        ++p;
    std::size_t length = 0;
    while (!endsValue(p[length]))
        ++length;
    if (length == 0)
        return false;
    // Cut before the copy, so that the text and its terminator fit the smallest buffer a caller
    // may pass.
    if (length > kVqInstanceTextMax)
        length = kVqInstanceTextMax;
    std::memcpy(out, p, length);
    out[length] = '\0';
    return true;
}

bool VqReadAgentIdFile(const char* path, char* out)
{
    std::unique_ptr<std::FILE, FileCloser> file(VqOpenRegularStream(path));
    if (!file)
        return false;
    char line[1024];
    // A line longer than the buffer is read as several.
    while (std::fgets(line, sizeof line, file.get()))
        if (VqGuidOfLine(line, out))
            return true;
    return false;
}

bool VqWriteAgentIdFile(const char* path, const char* guid)
{
    std::unique_ptr<std::FILE, FileCloser> file(
        VqFopen(path, "w+", VQ_FOPEN_CREATE_FOR_WRITE, 0));
    if (!file)
        return false;
    const bool written = std::fprintf(file.get(), "GUID=%s", guid) >= 0;
    // Buffered text may reach the disk only at the close, so its result counts too. The release
    // hands the stream over, which keeps the owner from closing it a second time.
    return std::fclose(file.release()) == 0 && written;
}
