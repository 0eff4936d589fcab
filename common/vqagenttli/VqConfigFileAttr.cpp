/*
 * Represents one line of a configuration file as blank, comment or attribute, and turns it back
 * into text. ParseAttr keeps the untouched line in m_original beside the parsed name and value,
 * and TextLength and CopyText prefer that original, so unchanged lines are written back byte for
 * byte. A real change of value drops the original, after which the line is built from its parts.
 * The setters refuse text that the parser would not read back as the same attribute.
 */
#include <cstring>

#include "VqConfigFile.h"
#include "VqConfigText.h"
#include "VqPortable.h"
#include "VqSecretBuffer.h"
#include "VqSecureZero.h"

namespace {

// Shared by the parser and the name check, so a character that would end a name while reading is
// also refused when one is set.
bool endsName(char c)
{
    return c == '=' || c == '"' || VqConfigIsBlank(c);
}

/* A name that reads back as the same attribute line. */
bool isWritableName(const char* name)
{
    // A leading # would turn the line into a comment on the next read.
    if (name[0] == '#')
        return false;
    for (const char* p = name; *p != '\0'; ++p) {
        if (endsName(*p))
            return false;
    }
    return true;
}

bool isWritableValue(const char* value)
{
    // The parser ends a value at a double quote, and a newline would split the line in two.
    return std::strpbrk(value, "\"\n") == nullptr;
}

/* A trimmed new[] copy of length bytes of text. */
char* trimmedCopy(const char* text, std::size_t length)
{
    char* copy = VqConfigDupText(text, length);
    if (copy == nullptr)
        return nullptr;
    VqUTF8Trim(copy, VQ_TRIM_BOTH, 0, 0);
    // Trimming moves the text forward; what it leaves behind the new end
    // would escape the wipe on release.
    std::size_t kept = std::strlen(copy);
    VqSecureZero(copy + kept, length - kept);
    return copy;
}

} // namespace

CVqConfigFileAttr::CVqConfigFileAttr()
    : m_lineType(VQ_CONFIG_LINE_BLANK), m_name(nullptr), m_value(nullptr), m_original(nullptr),
      m_originalLength(0)
{
}

CVqConfigFileAttr::~CVqConfigFileAttr() { clear(); }

void CVqConfigFileAttr::clear()
{
    VqConfigFreeText(m_name);
    VqConfigFreeText(m_value);
    dropOriginal();
    m_lineType = VQ_CONFIG_LINE_BLANK;
}

void CVqConfigFileAttr::dropOriginal()
{
    if (m_original != nullptr) {
        // Wiped by stored length before release, because the line may contain a value that should
        // not linger in freed memory.
        VqSecureZero(m_original, m_originalLength);
        delete[] m_original;
    }
    m_original = nullptr;
    m_originalLength = 0;
}

bool CVqConfigFileAttr::setOriginal(const char* line, std::size_t length)
{
    dropOriginal();
    m_original = VqConfigDupText(line, length);
    if (m_original == nullptr)
        return false;
    m_originalLength = length;
    return true;
}

bool CVqConfigFileAttr::SetAttrName(const char* name)
{
    // A name can be given only once; a line that already has one is refused rather than renamed.
    if (name == nullptr || name[0] == '\0' || m_name != nullptr || !isWritableName(name))
        return false;
    char* copy = VqConfigDupText(name);
    if (copy == nullptr)
        return false;
    m_name = copy;
    m_lineType = VQ_CONFIG_LINE_ATTRIBUTE;
    return true;
}

bool CVqConfigFileAttr::SetAttrValue(const char* value)
{
    if (value == nullptr)
        value = "";
    if (!isWritableValue(value))
        return false;
    char* copy = trimmedCopy(value, std::strlen(value));
    if (copy == nullptr)
        return false;
    // Setting the value a line already holds is no change: the line keeps
    // its original text.
    if (m_value != nullptr && std::strcmp(m_value, copy) == 0) {
        VqConfigFreeText(copy);
        return true;
    }
    // The old value goes only after the copy exists, so a failed allocation leaves the line as it
    // was, and value may even point into m_value.
    VqConfigFreeText(m_value);
    m_value = copy;
    dropOriginal();
    return true;
}

bool CVqConfigFileAttr::ParseAttr(char* line)
{
    if (line == nullptr)
        return false;
    return ParseAttr(line, std::strlen(line));
}

bool CVqConfigFileAttr::ParseAttr(const char* line, std::size_t length)
{
    // The old texts are released first, so line must not point into this object's own name, value
    // or original.
    clear();
    if (line == nullptr)
        return false;
    if (!setOriginal(line, length))
        return false;
    char* trimmed = trimmedCopy(line, length);
    if (trimmed == nullptr)
        return false;

    if (trimmed[0] == '\0') {
        VqConfigFreeText(trimmed);
        m_lineType = VQ_CONFIG_LINE_BLANK;
        return true;
    }
    if (trimmed[0] == '#') {
        // The text is kept with its #, so CopyText can write it without adding anything.
        m_lineType = VQ_CONFIG_LINE_COMMENT;
        m_value = trimmed;
        return true;
    }

    const char* p = trimmed;
    while (*p != '\0' && endsName(*p))
        ++p;
    const char* nameStart = p;
    while (*p != '\0' && !endsName(*p))
        ++p;
    std::size_t nameLength = static_cast<std::size_t>(p - nameStart);
    // A line made only of separators, such as a lone equals sign, has no name. The failure makes
    // ParseText refuse the whole text.
    if (nameLength == 0) {
        VqConfigFreeText(trimmed);
        return false;
    }
    // The character that ended the name (normally the equals sign) is not
    // part of the value; nor are double quotes in front of it.
    if (*p != '\0')
        ++p;
    while (*p == '"')
        ++p;
    // The value runs to the next double quote or the end. From key="a b" x come the name key and
    // the value a b; the trailing x survives only in m_original. For key alone the value is empty.
    const char* valueStart = p;
    while (*p != '\0' && *p != '"')
        ++p;

    // Both copies must be made before trimmed is released, as nameStart and valueStart point into
    // it. If just one succeeds, clear releases it.
    m_name = VqConfigDupText(nameStart, nameLength);
    m_value = trimmedCopy(valueStart, static_cast<std::size_t>(p - valueStart));
    VqConfigFreeText(trimmed);
    if (m_name == nullptr || m_value == nullptr) {
        clear();
        return false;
    }
    m_lineType = VQ_CONFIG_LINE_ATTRIBUTE;
    return true;
}

// Must match CopyText byte for byte, since buffers are sized by it.
std::size_t CVqConfigFileAttr::TextLength() const
{
    // The added byte is the newline, which is not part of the stored line.
    if (m_original != nullptr)
        return m_originalLength + 1;
    switch (m_lineType) {
    case VQ_CONFIG_LINE_COMMENT:
        return std::strlen(m_value) + 1;
    case VQ_CONFIG_LINE_ATTRIBUTE:
        // The 4 covers the equals sign, two quotes and the newline: key with value a b takes 3 + 3
        // + 4 = 10 bytes.
        return std::strlen(m_name) + std::strlen(m_value != nullptr ? m_value : "") + 4;
    default:
        return 1;
    }
}

std::size_t CVqConfigFileAttr::CopyText(char* out) const
{
    std::size_t n = 0;
    auto put = [&](const char* text, std::size_t length) {
        std::memcpy(out + n, text, length);
        n += length;
    };
    if (m_original != nullptr) {
        put(m_original, m_originalLength);
    } else if (m_lineType == VQ_CONFIG_LINE_COMMENT) {
        put(m_value, std::strlen(m_value));
    } else if (m_lineType == VQ_CONFIG_LINE_ATTRIBUTE) {
        const char* value = m_value != nullptr ? m_value : "";
        put(m_name, std::strlen(m_name));
        put("=\"", 2);
        put(value, std::strlen(value));
        put("\"", 1);
    }
    put("\n", 1);
    return n;
}

bool CVqConfigFileAttr::WriteAttr(int fd) const
{
    VqSecretBuffer text(TextLength());
    if (!text.ok())
        return false;
    std::size_t n = CopyText(text.text());
    return VqConfigWriteAll(fd, text.text(), n);
}
