#ifndef VQ_TEST_CONAPI_OPTIONS_H
#define VQ_TEST_CONAPI_OPTIONS_H

#include <string>

#include "VqTestConApiService.h"

/* The command line of the test connection-API service program. */
struct VqTestConApiOptions {
    unsigned short port = 0;
    std::string service = "test service";
    std::string confRoot; /* where config/conapi.conf is written, empty: nowhere */
    VqTestConApiReply::Kind reply = VqTestConApiReply::Ok;
    int replyDelayMs = 0;
    std::string logFile; /* empty: standard error */
    bool quiet = false;
    bool help = false;
};

/* Reads the options after the program name; false with a message. */
bool VqTestParseConApiOptions(int argc, const char* const* argv, VqTestConApiOptions& options,
                              std::string& error);

const char* VqTestConApiUsage();

#endif
