#ifndef VQ_LOG_OUTPUTS_H
#define VQ_LOG_OUTPUTS_H

#include <cstdio>
#include <mutex>
#include <string>

#include "VqErrLog.h"

/* A log file: appended to, overwritten at open, or rolled over to
   "<path>.1" when a line would take it past the rolling size. */
class VqFileLogOutput : public CVqLogOutput {
public:
    static VqFileLogOutput* Open(const char* path, int mode, long rollingSize);
    ~VqFileLogOutput() override;
    bool Write(const char* line, int severity) override;
    bool Reset() override;

private:
    VqFileLogOutput(const char* path, int mode, long rollingSize, FILE* file);
    bool RollOver();

    std::mutex m_mutex;
    std::string m_path;
    int m_mode;
    long m_rollingSize;
    FILE* m_file;
};

/* Hands every line to a callback of the host. */
class VqCallbackLogOutput : public CVqLogOutput {
public:
    explicit VqCallbackLogOutput(VqLogCallback callback) : m_callback(callback) {}
    bool Write(const char* line, int severity) override;
    bool Reset() override { return true; }

private:
    VqLogCallback m_callback;
};

#endif
