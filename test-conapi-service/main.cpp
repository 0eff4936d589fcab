// vq-test-conapi-service: a connection-API service for tests and for trying
// channels out by hand, on a loopback port. See --help.

#include <signal.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "VqTestConApiConf.h"
#include "VqTestConApiOptions.h"
#include "VqTestConApiService.h"

// Exits with 2 on bad options, 1 when the log file, the listener or the configuration fails, and 0
// after help or a stop signal.
int main(int argc, char** argv)
{
    VqTestConApiOptions options;
    std::string error;
    if (!VqTestParseConApiOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "vq-test-conapi-service: %s\n%s", error.c_str(), VqTestConApiUsage());
        return 2;
    }
    if (options.help) {
        std::fputs(VqTestConApiUsage(), stdout);
        return 0;
    }

    /* The stop signals are taken by sigwait, and every thread inherits the mask. */
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Must come before Start: a service thread with SIGTERM unblocked could take its default
    // action, ending the process before Stop runs.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, a write to a connection the peer has closed fails with an error
    // instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    std::FILE* log = stderr;
    if (!options.logFile.empty()) {
        log = std::fopen(options.logFile.c_str(), "a");
        if (!log) {
            std::fprintf(stderr, "vq-test-conapi-service: cannot open %s\n",
                         options.logFile.c_str());
            return 1;
        }
    }
    // Declared before service, so it is destroyed after it: the log callback holds it by reference
    // and may run until the service's destructor has joined its threads.
    std::mutex logLock;
    CVqTestConApiService service;
    if (!options.quiet)
        service.SetLog([&](const std::string& line) {
            std::lock_guard<std::mutex> guard(logLock);
            std::fprintf(log, "%s\n", line.c_str());
            std::fflush(log);
        });
    service.SetReplyMode(options.reply, options.replyDelayMs);
    if (!service.Start(error, options.port)) {
        std::fprintf(stderr, "vq-test-conapi-service: %s\n", error.c_str());
        return 1;
    }
    // Follows Start because with port 0 the real port is known only once the service listens.
    if (!options.confRoot.empty() &&
        !VqTestWriteConApiConf(options.confRoot,
                               VqTestConApiConfLines("test", options.service, service.Port()),
                               error)) {
        std::fprintf(stderr, "vq-test-conapi-service: %s\n", error.c_str());
        return 1;
    }
    std::printf("listening on %u\n", static_cast<unsigned>(service.Port()));
    // A piped stdout is block-buffered, so without the flush a waiting parent process would not
    // see the line.
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    // Joins the threads before the log is closed, so no callback writes to a closed file.
    service.Stop();
    service.SetLog(nullptr);
    if (log != stderr)
        std::fclose(log);
    return 0;
}
