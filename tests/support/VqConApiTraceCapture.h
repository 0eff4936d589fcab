#ifndef VQ_TEST_CON_API_TRACE_CAPTURE_H
#define VQ_TEST_CON_API_TRACE_CAPTURE_H

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "VqConApi.h"
#include "VqTempDir.h"

/* The lines the connection API's trace callbacks receive, kept per class. */
class VqConApiTraceCapture {
public:
    static std::vector<std::string> Info() { return Copy(InfoLines()); }
    static std::vector<std::string> Errors() { return Copy(ErrorLines()); }
    static void Clear()
    {
        std::lock_guard<std::mutex> hold(Lock());
        InfoLines().clear();
        ErrorLines().clear();
    }
    static TR_Init_s Callbacks() { return TR_Init_s{&OnInfo, &OnError}; }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::string>& InfoLines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static std::vector<std::string>& ErrorLines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static std::vector<std::string> Copy(const std::vector<std::string>& lines)
    {
        std::lock_guard<std::mutex> hold(Lock());
        return lines;
    }
    static void OnInfo(const char* text)
    {
        std::lock_guard<std::mutex> hold(Lock());
        InfoLines().push_back(text);
    }
    static void OnError(const char* text)
    {
        std::lock_guard<std::mutex> hold(Lock());
        ErrorLines().push_back(text);
    }
};

/* A root directory for "config/trace.conf" (and the other files under
   "config/"), named by DARV_PS_ROOT or DARV_WA_ROOT for one test. */
class VqDarvRoot {
public:
    explicit VqDarvRoot(const char* variable = "DARV_PS_ROOT")
    {
        ::mkdir(m_dir.file("config").c_str(), 0700);
        ::setenv(variable, m_dir.path().c_str(), 1);
    }
    const VqTempDir& dir() const { return m_dir; }
    std::string path() const { return m_dir.path(); }
    void WriteTraceSettings(const std::string& text) const
    {
        std::ofstream(m_dir.file("config/trace.conf")) << text;
    }

private:
    VqTempDir m_dir;
};

#endif
