/*
 * Turns a path into an absolute, folded name and identifies the file behind it by device and
 * inode. Init runs the steps in order: CanonicalizeName trims the text, puts the working directory
 * in front of a relative path and folds it, then stat supplies the identity. The folding works on
 * text alone, so symbolic links stay in the name, while stat follows them.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "VqConfigFileManager.h"
#include "VqPortable.h"

namespace {

const std::size_t kMax = CVqCanonicalFileInfo::kMaxPath;

/* Folds "//", "." and ".." of an absolute path into out (kMax bytes);
   false for ".." above the root or a result that does not fit. */
bool foldSegments(const char* path, char* out)
{
    std::size_t n = 0;
    const char* p = path;
    while (*p != '\0') {
        while (*p == '/')
            ++p;
        const char* start = p;
        while (*p != '\0' && *p != '/')
            ++p;
        std::size_t length = static_cast<std::size_t>(p - start);
        if (length == 0 || (length == 1 && start[0] == '.'))
            continue;
        if (length == 2 && start[0] == '.' && start[1] == '.') {
            if (n == 0)
                return false;
            // Drops the last segment. For "/a/./b/../c", out holds "/a/b" with n = 4 at the "..";
            // the loop stops at n = 3, the decrement gives 2, and "/c" then follows "/a".
            while (n > 0 && out[n - 1] != '/')
                --n;
            --n; // the "/" in front of the dropped segment
            continue;
        }
        // A path cut short would name another file: refuse it instead.
        if (n + 1 + length >= kMax)
            return false;
        out[n++] = '/';
        std::memcpy(out + n, start, length);
        n += length;
    }
    // Nothing is left of a path such as "/a/..", which means the root itself.
    if (n == 0)
        out[n++] = '/';
    out[n] = '\0';
    return true;
}

} // namespace

CVqCanonicalFileInfo::CVqCanonicalFileInfo() : m_valid(false), m_device(0), m_inode(0)
{
    m_pathname[0] = '\0';
}

CVqCanonicalFileInfo::~CVqCanonicalFileInfo() {}

CVqCanonicalFileInfo::CVqCanonicalFileInfo(const CVqCanonicalFileInfo& other)
    : CVqCanonicalFileInfo()
{
    *this = other;
}

CVqCanonicalFileInfo& CVqCanonicalFileInfo::operator=(const CVqCanonicalFileInfo& other)
{
    // Assigning from an invalid object changes nothing, so a valid target keeps its file.
    if (this != &other && other.m_valid) {
        std::memcpy(m_pathname, other.m_pathname, sizeof m_pathname);
        m_device = other.m_device;
        m_inode = other.m_inode;
        m_valid = true;
    }
    return *this;
}

bool CVqCanonicalFileInfo::operator==(const CVqCanonicalFileInfo& other) const
{
    // Equal means the same file, not the same name: two hard links match. An invalid object equals
    // nothing, itself included.
    return m_valid && other.m_valid && m_device == other.m_device && m_inode == other.m_inode;
}

bool CVqCanonicalFileInfo::CanonicalizeName(const char* path)
{
    if (path == nullptr || std::strlen(path) >= kMax)
        return false;
    char trimmed[kMax];
    std::strcpy(trimmed, path);
    VqUTF8Trim(trimmed, VQ_TRIM_BOTH, 0, 0);
    if (trimmed[0] == '\0')
        return false;

    // Fits the longest case: kMax - 1 bytes of directory, a slash, kMax - 1 bytes of name and the
    // terminator.
    char absolute[2 * kMax + 1];
    if (trimmed[0] == '/') {
        std::strcpy(absolute, trimmed);
    } else {
        if (getcwd(absolute, kMax) == nullptr)
            return false;
        std::size_t n = std::strlen(absolute);
        absolute[n++] = '/';
        std::strcpy(absolute + n, trimmed);
    }
    char folded[kMax];
    if (!foldSegments(absolute, folded))
        return false;
    std::memcpy(m_pathname, folded, sizeof m_pathname);
    return true;
}

bool CVqCanonicalFileInfo::Init(const char* path)
{
    // Cleared first so that every failure leaves the object invalid. If only stat fails,
    // m_pathname already holds the new name.
    m_valid = false;
    if (!CanonicalizeName(path))
        return false;
    struct stat info;
    if (stat(m_pathname, &info) != 0)
        return false;
    m_device = info.st_dev;
    m_inode = info.st_ino;
    m_valid = true;
    return true;
}
