// vq-test-policy-server: a policy server for tests and for trying an agent
// out by hand, on a loopback port. See --help and the README.

#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "VqTestPolicyServer.h"
#include "VqTestServerOptions.h"

int main(int argc, char** argv)
{
    VqTestServerOptions options;
    std::string error;
    if (!VqTestParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "vq-test-policy-server: %s\n%s", error.c_str(), VqTestUsage());
        return 2;
    }
    if (options.help) {
        std::fputs(VqTestUsage(), stdout);
        return 0;
    }
#ifdef VQ_TEST_SERVER_TOOLKIT_HOME
    /* Run from the build tree without further set-up. */
    setenv("ZXPKIHOME", VQ_TEST_SERVER_TOOLKIT_HOME, 0);
#endif

    /* The signals are taken by sigwait below, never by a handler, and every
       thread the server starts inherits the mask. */
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    CVqTestPolicyServer server(options.config);
    if (!server.Start(error)) {
        std::fprintf(stderr, "vq-test-policy-server: %s\n", error.c_str());
        return 1;
    }
    std::printf("listening on %u\n", static_cast<unsigned>(server.Port()));
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    server.Stop();
    return 0;
}
