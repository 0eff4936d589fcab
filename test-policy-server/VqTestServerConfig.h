#ifndef VQ_TEST_SERVER_CONFIG_H
#define VQ_TEST_SERVER_CONFIG_H

#include <string>

#include "VqTestFaults.h"
#include "VqTestPolicy.h"
#include "VqTestSecretTable.h"

/* How a test policy server is set up. */
struct VqTestServerConfig {
    unsigned short port = 0;    /* 0: the system picks a free port */
    int maxConnections = 64;    /* served at once; more are accepted and closed */
    bool legacyRc2 = false;     /* legacy handshakes get RC2 instead of RC4 */
    bool allow56BitKeys = false; /* grant 56-bit keys to agents that ask */
    long maxMessageSize = CVqTestPolicy::kDefaultMaxMessageSize; /* the size query's answer */
    int fipsMode = 0;           /* 1 COMPAT, 2 MIGRATE, 3 ONLY; 0 leaves the process mode alone */
    CVqTestSecretTable secrets;
    VqTestFaults faults;
    std::string policyFile;     /* resources and users of the policy model; empty: none */
    std::string logFile;        /* empty: stderr */
    bool quiet = false;         /* no log at all */
};

#endif
