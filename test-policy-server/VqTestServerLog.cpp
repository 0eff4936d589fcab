/*
 * Writes time-stamped log lines to stderr or to a file opened for appending. Open and Silence swap
 * the destination under the same lock that Line writes under, so lines from several threads do not
 * mix and none goes to a file already closed. Only a file opened here is closed here; stderr is
 * left open.
 */
#include "VqTestServerLog.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <sys/time.h>

CVqTestServerLog::~CVqTestServerLog()
{
    if (m_ownsFile)
        std::fclose(m_file);
}

bool CVqTestServerLog::Open(const std::string& path, std::string& error)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (path.empty())
        return true;
    std::FILE* file = std::fopen(path.c_str(), "ae");
    if (file == nullptr) {
        error = "cannot open the log file " + path + ": " + std::strerror(errno);
        return false;
    }
    // The old file is closed only after the new one has opened, so a failed Open leaves logging as
    // it was.
    if (m_ownsFile)
        std::fclose(m_file);
    m_file = file;
    m_ownsFile = true;
    m_on = true;
    return true;
}

void CVqTestServerLog::Silence()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_ownsFile)
        std::fclose(m_file);
    m_file = nullptr;
    m_ownsFile = false;
    m_on = false;
}

void CVqTestServerLog::Line(const char* format, ...)
{
    if (!m_on.load(std::memory_order_relaxed))
        return;
    timeval now;
    gettimeofday(&now, nullptr);
    tm local;
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);

    std::lock_guard<std::mutex> guard(m_lock);
    // Silence may have run since the unlocked look at m_on.
    if (m_file == nullptr)
        return;
    std::fprintf(m_file, "[test-policy-server %s.%03ld] ", stamp, static_cast<long>(now.tv_usec / 1000));
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(m_file, format, arguments);
    va_end(arguments);
    std::fputc('\n', m_file);
    std::fflush(m_file);
}
