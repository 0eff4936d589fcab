/*
 * Finds the trace file of the current process and returns what was added to it since the last
 * look. A static object sets the path variable at start-up and removes the file at exit, and each
 * capture remembers an offset that NewLines moves forward.
 */
#include "tli_trace_capture.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace {

std::string BasePath()
{
    const char* dir = getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vq_packet_tli";
}

/* Set before main so the first trace line of the process finds it. */
struct TracePathSetter {
    TracePathSetter() { setenv("VQ_TLI_LOG_FILE", BasePath().c_str(), 1); }
    ~TracePathSetter() { std::remove(TliTraceCapture::FilePath().c_str()); }
} g_tracePathSetter;

// A file that does not exist yet counts as 0 bytes, so a capture made before the first trace line
// sees everything.
long FileSize(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<long>(in.tellg()) : 0;
}

} // namespace

std::string TliTraceCapture::FilePath()
{
    return BasePath() + "-" + std::to_string(getpid());
}

TliTraceCapture::TliTraceCapture() : offset_(FileSize(FilePath())) {}

std::vector<std::string> TliTraceCapture::NewLines()
{
    std::ifstream in(FilePath(), std::ios::binary);
    std::vector<std::string> lines;
    if (!in)
        return lines;
    in.seekg(0, std::ios::end);
    const long size = static_cast<long>(in.tellg());
    // The file is truncated when it is (re)opened; start over then.
    if (size < offset_)
        offset_ = 0;
    in.seekg(offset_);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    offset_ = size;
    return lines;
}

// Uses up the lines through NewLines. A line without the prefix gives an empty entry instead of
// vanishing, so the count still matches.
std::vector<std::string> TliTraceCapture::NewMessages()
{
    std::vector<std::string> messages;
    for (const std::string& line : NewLines())
        messages.push_back(MessageOf(line));
    return messages;
}

std::string TliTraceCapture::MessageOf(const std::string& line)
{
    // "[time] [file:line] [pid-tid] message"
    if (line.empty() || line[0] != '[')
        return std::string();
    // For "[t] [a.cpp:7] [12-34] hi" the separators are found at 2 and 12 and the last bracket at
    // 20, so the message starts at 22.
    const size_t position = line.find("] [");
    if (position == std::string::npos)
        return std::string();
    const size_t ids = line.find("] [", position + 3);
    if (ids == std::string::npos || line.find(':', position + 3) > ids)
        return std::string();
    const size_t end = line.find("] ", ids + 3);
    if (end == std::string::npos || line.find('-', ids + 3) > end)
        return std::string();
    return line.substr(end + 2);
}
