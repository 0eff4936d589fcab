#ifndef TESTS_PACKET_TLI_TRACE_CAPTURE_H
#define TESTS_PACKET_TLI_TRACE_CAPTURE_H

#include <string>
#include <vector>

/* Reads back the lines that the transport trace file gained since this
   object was made. Linking this helper points VQ_TLI_LOG_FILE at a temporary
   path before any test runs, so every test of the binary traces to a file of
   its own process ("<path>-<pid>") whichever order the tests run in. */
class TliTraceCapture {
public:
    TliTraceCapture();

    /* Lines written since construction or the previous call. */
    std::vector<std::string> NewLines();
    /* The same, each cut to its message (see MessageOf). */
    std::vector<std::string> NewMessages();

    /* The message of a line: what follows the time, the source position and
       the process and thread ids. Empty when the line lacks that prefix. */
    static std::string MessageOf(const std::string& line);

    static std::string FilePath();

private:
    long offset_;
};

#endif
