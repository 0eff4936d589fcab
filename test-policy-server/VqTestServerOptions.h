#ifndef VQ_TEST_SERVER_OPTIONS_H
#define VQ_TEST_SERVER_OPTIONS_H

#include <string>

#include "VqTestServerConfig.h"

/* The command line of the test policy server program. */
struct VqTestServerOptions {
    VqTestServerConfig config;
    bool help = false;
};

/* Reads the options after the program name into options; false with a
   message for an unknown option, a missing or malformed value, or an agent
   without a secret. */
bool VqTestParseOptions(int argc, const char* const* argv, VqTestServerOptions& options,
                        std::string& error);

/* The usage text. */
const char* VqTestUsage();

#endif
