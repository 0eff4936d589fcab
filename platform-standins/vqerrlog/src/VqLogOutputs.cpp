/*
 * Implements the two destinations of a log line: a file, flushed after each line, and a host
 * callback. Open validates the mode and opens the file before constructing the object, so a
 * failure yields null. Write and Reset share one mutex over the file handle and return false once
 * a failed reopening has left it null.
 */
#include "VqLogOutputs.h"

#include <cstring>

#include <sys/stat.h>

#include "VqPortable.h"

CVqLogOutput::~CVqLogOutput() = default;

VqFileLogOutput* VqFileLogOutput::Open(const char* path, int mode, long rollingSize)
{
    if (!path || !*path)
        return nullptr;
    if (mode != VQ_LOG_FILE_APPEND && mode != VQ_LOG_FILE_OVERWRITE && mode != VQ_LOG_FILE_ROLLING)
        return nullptr;
    FILE* file = VqFopen(path, mode == VQ_LOG_FILE_OVERWRITE ? "w" : "a", 0, 0);
    if (!file)
        return nullptr;
    return new VqFileLogOutput(path, mode, rollingSize, file);
}

VqFileLogOutput::VqFileLogOutput(const char* path, int mode, long rollingSize, FILE* file)
    : m_path(path), m_mode(mode), m_rollingSize(rollingSize), m_file(file)
{
}

VqFileLogOutput::~VqFileLogOutput()
{
    if (m_file)
        std::fclose(m_file);
}

bool VqFileLogOutput::RollOver()
{
    // The caller holds m_mutex, as the handle is swapped here; the rename replaces an earlier ".1"
    // file, so one old generation remains.
    std::fclose(m_file);
    std::string old = m_path + ".1";
    std::rename(m_path.c_str(), old.c_str());
    m_file = VqFopen(m_path.c_str(), "a", 0, 0);
    return m_file != nullptr;
}

bool VqFileLogOutput::Write(const char* line, int)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    if (!m_file || !line)
        return false;
    // The newline counts too: with a limit of 100 and 95 bytes written, a 4-character line makes
    // 100 and stays, a 5-character line makes 101 and rolls over first.
    long length = static_cast<long>(std::strlen(line)) + 1;
    if (m_mode == VQ_LOG_FILE_ROLLING && m_rollingSize > 0) {
        struct stat info;
        long size = ::fstat(fileno(m_file), &info) == 0 ? static_cast<long>(info.st_size) : 0;
        if (size > 0 && size + length > m_rollingSize && !RollOver())
            return false;
    }
    bool written = std::fputs(line, m_file) >= 0 && std::fputc('\n', m_file) != EOF;
    return std::fflush(m_file) == 0 && written;
}

bool VqFileLogOutput::Reset()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    if (!m_file)
        return false;
    if (m_mode != VQ_LOG_FILE_OVERWRITE)
        return true;
    std::fclose(m_file);
    m_file = VqFopen(m_path.c_str(), "w", 0, 0);
    return m_file != nullptr;
}

bool VqCallbackLogOutput::Write(const char* line, int severity)
{
    if (!m_callback || !line)
        return false;
    m_callback(line, severity);
    return true;
}
