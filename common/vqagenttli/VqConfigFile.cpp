/*
 * Holds a configuration file in memory as an array of lines and offers lookup, change, deletion
 * and writing of its attributes. ParseFile reads a descriptor into a buffer, ParseText cuts it
 * into lines, and each line is parsed by its own CVqConfigFileAttr; blank lines and comments are
 * kept too, so writing gives them back. The object owns its lines. A deleted attribute leaves a
 * null slot in m_lines, which every walk over the array has to skip.
 */
#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <new>

#include "VqConfigFile.h"
#include "VqConfigText.h"
#include "VqSecretBuffer.h"

namespace {

// Slots added each time the array is full: 45 lines cause growth at 0, 20 and 40 and end with a
// capacity of 60.
const int kGrowBy = 20;

} // namespace

CVqConfigFile::CVqConfigFile()
    : m_owner(nullptr), m_openedForWrite(false), m_cursor(0), m_count(0), m_capacity(0),
      m_lines(nullptr)
{
}

CVqConfigFile::~CVqConfigFile() { clearLines(); }

// Puts all counters back to the empty state as well, so ParseText can fill the same object again.
void CVqConfigFile::clearLines()
{
    for (int i = 0; i < m_count; ++i)
        delete m_lines[i];
    delete[] m_lines;
    m_lines = nullptr;
    m_count = 0;
    m_capacity = 0;
    m_cursor = 0;
}

const CVqConfigFileAttr* CVqConfigFile::GetLine(int index) const
{
    if (index < 0 || index >= m_count)
        return nullptr;
    return m_lines[index];
}

// The cursor moves past each line it looks at, so after the last attribute calls return false
// until ResetAttributeCursor. The pointers handed out are the line's own texts, not copies, and
// must not be used once that line is changed or deleted.
bool CVqConfigFile::GetNextAttribute(char** name, char** value)
{
    if (name == nullptr || value == nullptr)
        return false;
    while (m_cursor < m_count) {
        CVqConfigFileAttr* line = m_lines[m_cursor++];
        if (line != nullptr && line->m_lineType == VQ_CONFIG_LINE_ATTRIBUTE) {
            *name = line->m_name;
            *value = line->m_value;
            return true;
        }
    }
    return false;
}

void CVqConfigFile::ResetAttributeCursor() { m_cursor = 0; }

// The first match wins, ignoring case. With a name present twice, reads and changes reach only the
// first line, and deleting it uncovers the second.
CVqConfigFileAttr* CVqConfigFile::FindAttribute(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return nullptr;
    for (int i = 0; i < m_count; ++i) {
        CVqConfigFileAttr* line = m_lines[i];
        // The type is tested before the name because blank and comment lines have no name to
        // compare.
        if (line != nullptr && line->m_lineType == VQ_CONFIG_LINE_ATTRIBUTE &&
            strcasecmp(line->m_name, name) == 0)
            return line;
    }
    return nullptr;
}

bool CVqConfigFile::GetAttribute(const char* name, char** value)
{
    CVqConfigFileAttr* line = FindAttribute(name);
    if (line == nullptr || value == nullptr)
        return false;
    *value = line->m_value;
    return true;
}

bool CVqConfigFile::SetAttribute(const char* name, const char* value)
{
    if (name == nullptr || name[0] == '\0' || value == nullptr)
        return false;
    CVqConfigFileAttr* line = FindAttribute(name);
    if (line != nullptr)
        return line->SetAttrValue(value);
    CVqConfigFileAttr* added = new (std::nothrow) CVqConfigFileAttr;
    if (added == nullptr)
        return false;
    if (!added->SetAttrName(name) || !added->SetAttrValue(value)) {
        delete added;
        return false;
    }
    // Ownership goes with the call: AddAttribute frees the line itself when the array cannot grow.
    return AddAttribute(added);
}

bool CVqConfigFile::DeleteAttribute(const char* name)
{
    CVqConfigFileAttr* line = FindAttribute(name);
    if (line == nullptr)
        return false;
    for (int i = 0; i < m_count; ++i) {
        if (m_lines[i] == line) {
            delete line;
            // The slot is emptied rather than closed up, so later lines keep their index and a
            // walk with GetNextAttribute keeps its place.
            m_lines[i] = nullptr;
            break;
        }
    }
    return true;
}

bool CVqConfigFile::AddAttribute(CVqConfigFileAttr* line)
{
    if (line == nullptr)
        return false;
    if (m_count == m_capacity) {
        CVqConfigFileAttr** grown = new (std::nothrow) CVqConfigFileAttr*[m_capacity + kGrowBy];
        if (grown == nullptr) {
            delete line;
            return false;
        }
        for (int i = 0; i < m_count; ++i)
            grown[i] = m_lines[i];
        delete[] m_lines;
        m_lines = grown;
        m_capacity += kGrowBy;
    }
    m_lines[m_count++] = line;
    return true;
}

bool CVqConfigFile::ParseText(const char* text, std::size_t length)
{
    clearLines();
    if (text == nullptr && length > 0)
        return false;
    // A NUL byte means this is no text file; refusing it keeps the library
    // from ever rewriting (and so damaging) such a file.
    if (length > 0 && std::memchr(text, '\0', length) != nullptr)
        return false;
    std::size_t position = 0;
    const char* start = nullptr;
    std::size_t lineLength = 0;
    while (GetNextLine(text, length, position, start, lineLength)) {
        CVqConfigFileAttr* line = new (std::nothrow) CVqConfigFileAttr;
        if (line == nullptr || !line->ParseAttr(start, lineLength) || !AddAttribute(line)) {
            delete line;
            clearLines();
            return false;
        }
    }
    return true;
}

// Yields one line without its newline and moves position behind it. For "a\nb\n" the lines start
// at 0 and 2 and position ends at 4, so the final newline adds no empty line; "a\nb" gives the
// same two lines.
bool CVqConfigFile::GetNextLine(const char* text, std::size_t length, std::size_t& position,
                                const char*& line, std::size_t& lineLength)
{
    if (text == nullptr || position >= length)
        return false;
    const char* start = text + position;
    const void* newline = std::memchr(start, '\n', length - position);
    std::size_t end =
        newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - text) : length;
    line = start;
    lineLength = end - position;
    position = end + 1;
    return true;
}

bool CVqConfigFile::ParseFile(int fd)
{
    // The size is checked for sign and limit before it is cast and used for an allocation.
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<unsigned long long>(info.st_size) > kMaxFileSize)
        return false;
    std::size_t size = static_cast<std::size_t>(info.st_size);
    // The extra byte keeps the request above zero for an empty file, which parses to no lines and
    // succeeds.
    VqSecretBuffer text(size + 1);
    if (!text.ok() || !VqConfigPreadAll(fd, text.text(), size, 0))
        return false;
    return ParseText(text.text(), size);
}

std::size_t CVqConfigFile::TextLength() const
{
    std::size_t n = 0;
    for (int i = 0; i < m_count; ++i) {
        if (m_lines[i] != nullptr)
            n += m_lines[i]->TextLength();
    }
    return n;
}

// Writes exactly TextLength bytes and no terminator; both must skip the same slots, since callers
// size the buffer from that sum.
std::size_t CVqConfigFile::CopyText(char* out) const
{
    std::size_t n = 0;
    for (int i = 0; i < m_count; ++i) {
        if (m_lines[i] != nullptr)
            n += m_lines[i]->CopyText(out + n);
    }
    return n;
}

bool CVqConfigFile::WriteFile(int fd) const
{
    std::size_t size = TextLength();
    if (size == 0)
        return true;
    VqSecretBuffer text(size);
    if (!text.ok())
        return false;
    // CopyText runs while the arguments are evaluated, so the buffer is filled before the write
    // begins.
    return VqConfigWriteAll(fd, text.text(), CopyText(text.text()));
}
