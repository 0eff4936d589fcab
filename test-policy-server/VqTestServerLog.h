#ifndef VQ_TEST_SERVER_LOG_H
#define VQ_TEST_SERVER_LOG_H

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

/* The test policy server's activity log: one line per connection, handshake
   and request, to stderr or a file. Callers never pass secrets or request
   values: codes, counts, agent names and results only. */
class CVqTestServerLog {
public:
    CVqTestServerLog() = default;
    ~CVqTestServerLog();
    CVqTestServerLog(const CVqTestServerLog&) = delete;
    CVqTestServerLog& operator=(const CVqTestServerLog&) = delete;

    /* path empty: stderr. false with a message when the file cannot be
       opened for appending. */
    bool Open(const std::string& path, std::string& error);
    /* No lines at all. */
    void Silence();

    void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    std::mutex m_lock;
    /* Read before anything is formatted: a silenced log costs nothing. */
    std::atomic<bool> m_on{true};
    std::FILE* m_file = stderr;
    bool m_ownsFile = false;
};

#endif
