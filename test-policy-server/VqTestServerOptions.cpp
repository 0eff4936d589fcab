/*
 * Turns the test server's command line into a VqTestServerOptions and supplies the usage text. The
 * parser walks the arguments once, checks numbers against a range and fixed choices against a name
 * table, and writes the results straight into the caller's config. The agent's name and secrets
 * are collected on the side, because they may come in any order, and go into the secret table only
 * after the loop, behind the secrets file. Parsing stops at the first error.
 */
#include "VqTestServerOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "VqSecureZero.h"

namespace {

// Takes a whole decimal number from low to high, both included. Text left over behind the digits,
// as in "80x", and a number too large for long both fail. value may be overwritten even then, so
// it counts only after a true.
bool ParseNumber(const char* text, long low, long high, long& value)
{
    if (text == nullptr || *text == '\0')
        return false;
    char* end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so an older error
    // would fail a good number.
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && *end == '\0' && value >= low && value <= high;
}

/* A value out of a fixed set of names. */
template <typename T, std::size_t N>
bool ParseName(const char* text, const std::pair<const char*, T> (&names)[N], T& value)
{
    // Names match exactly, case included; value keeps its old content when none does.
    for (const auto& name : names) {
        if (text != nullptr && std::strcmp(text, name.first) == 0) {
            value = name.second;
            return true;
        }
    }
    return false;
}

// The numbers are the ones VqTestServerConfig::fipsMode takes. Its 0, which leaves the process
// mode alone, cannot be asked for by name.
const std::pair<const char*, int> kFipsModes[] = {{"compat", 1}, {"migrate", 2}, {"only", 3}};
const std::pair<const char*, bool> kLegacyCiphers[] = {{"rc4", false}, {"rc2", true}};
const std::pair<const char*, VqTestHandshakeFault> kHandshakeFaults[] = {
    {"none", VqTestHandshakeFault::None},
    {"close-after-hello", VqTestHandshakeFault::CloseAfterHello},
    {"bad-reply", VqTestHandshakeFault::BadReply},
    {"unknown-agent", VqTestHandshakeFault::UnknownAgent}};
const std::pair<const char*, VqTestRefuseMode> kRefuseModes[] = {
    {"none", VqTestRefuseMode::None},
    {"close-listener", VqTestRefuseMode::CloseListener},
    {"accept-and-close", VqTestRefuseMode::AcceptAndClose}};

// Has to stay in step with the branches of VqTestParseOptions. An option with a branch there but
// no entry here is rejected as unknown before its branch is reached; one listed here without a
// branch is accepted and its value skipped without effect.
const char* const kValueOptions[] = {
    "--port", "--agent", "--secret", "--previous-secret", "--secret-time", "--secrets-file",
    "--fips", "--legacy-cipher", "--max-message-size", "--max-connections", "--reply-delay-ms",
    "--close-after", "--reset-after", "--handshake-fault", "--refuse", "--log-file",
    "--policy-file"};

bool TakesValue(const std::string& option)
{
    for (const char* known : kValueOptions)
        if (option == known)
            return true;
    return false;
}

/* Secrets given on the command line, wiped once they are in the table. */
struct CommandLineAgent {
    std::string name;
    std::string current;
    std::string previous;
    // The moment parsing starts, unless --secret-time overwrites it.
    long time = static_cast<long>(std::time(nullptr));
    // Runs on every return from VqTestParseOptions, the error returns included.
    ~CommandLineAgent()
    {
        for (std::string* secret : {&current, &previous})
            if (!secret->empty())
                VqSecureZero(&(*secret)[0], secret->size());
    }
};

} // namespace

// The defaults named in the text are plain words: a change to those in VqTestServerConfig has to
// be repeated here by hand.
const char* VqTestUsage()
{
    return "usage: vq-test-policy-server [options]\n"
           "  --port N                 loopback port to listen on (0: pick one; default 0)\n"
           "  --agent NAME             agent name, with --secret (and --previous-secret)\n"
           "  --secret SECRET          the agent's current shared secret\n"
           "  --previous-secret SECRET an older secret: an agent using it receives the current one\n"
           "  --secret-time SECONDS    the time handed out with the current secret (default now)\n"
           "  --secrets-file PATH      agents and secrets from a file (preferred in scripts):\n"
           "                           lines \"agent = NAME\", \"current = SECRET\",\n"
           "                           \"previous = SECRET\", \"time = SECONDS\"; # comments\n"
           "  --policy-file PATH       protected resources and users, in the secrets file's\n"
           "                           syntax (see VqTestPolicyModel.h); without one every\n"
           "                           request but the size query is accepted\n"
           "  --fips compat|migrate|only   the process FIPS mode\n"
           "  --legacy-cipher rc4|rc2  session cipher of legacy handshakes (default rc4)\n"
           "  --allow-56bit            grant 56-bit keys to agents that ask\n"
           "  --max-message-size N     the size query's answer (default 65536)\n"
           "  --max-connections N      connections served at once (default 64)\n"
           "  --reply-delay-ms N       wait N ms before each reply\n"
           "  --drop-replies           read requests, never answer\n"
           "  --close-after N          close a connection after answering N requests\n"
           "                           (the size query every connection starts with counts)\n"
           "  --reset-after N          reset (SO_LINGER 0) a connection after N requests\n"
           "  --never-handshake        accept connections, never answer the hello\n"
           "  --handshake-fault none|close-after-hello|bad-reply|unknown-agent\n"
           "  --refuse none|close-listener|accept-and-close\n"
           "  --log-file PATH          log to a file instead of stderr\n"
           "  --quiet                  no log\n"
           "  --help                   this text\n"
           "Prints \"listening on <port>\" when ready; stops on SIGINT or SIGTERM.\n";
}

// Options that are not given keep what the caller had in options. After a false, options may be
// half filled in and should not be used. When an option is repeated, the last one counts.
bool VqTestParseOptions(int argc, const char* const* argv, VqTestServerOptions& options,
                        std::string& error)
{
    VqTestServerConfig& config = options.config;
    CommandLineAgent agent;
    std::string secretsFile;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Only a look ahead: the argument is consumed at the end of the loop, if usedValue is
        // still true. In "--quiet --port 80", --quiet sees "--port" here and leaves it for the
        // next round.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long number = 0;
        bool usedValue = true;
        bool ok = true;
        if (option == "--help") {
            // Only sets a flag: the rest of the line is still parsed and can still fail.
            options.help = true;
            usedValue = false;
        } else if (option == "--allow-56bit") {
            config.allow56BitKeys = true;
            usedValue = false;
        } else if (option == "--drop-replies") {
            config.faults.dropReplies = true;
            usedValue = false;
        } else if (option == "--never-handshake") {
            config.faults.neverHandshake = true;
            usedValue = false;
        } else if (option == "--quiet") {
            config.quiet = true;
            usedValue = false;
        } else if (!TakesValue(option)) {
            /* A stray word may be a misplaced secret: only options are named. */
            error = option.compare(0, 2, "--") == 0 ? "unknown option " + option
                                                    : "unexpected argument (not an option)";
            return false;
        } else if (value == nullptr) {
            // Tested after the unknown options, so a misspelt last option is called unknown rather
            // than short of a value.
            ok = false;
        } else if (option == "--port") {
            ok = ParseNumber(value, 0, 65535, number);
            // The cast may cut down a number that is out of range, but ok is false then and the
            // parse ends below.
            config.port = static_cast<unsigned short>(number);
        } else if (option == "--agent") {
            agent.name = value;
        } else if (option == "--secret") {
            agent.current = value;
        } else if (option == "--previous-secret") {
            agent.previous = value;
        } else if (option == "--secret-time") {
            ok = ParseNumber(value, 0, 0xffffffffL, agent.time);
        } else if (option == "--secrets-file") {
            secretsFile = value;
        } else if (option == "--fips") {
            ok = ParseName(value, kFipsModes, config.fipsMode);
        } else if (option == "--legacy-cipher") {
            ok = ParseName(value, kLegacyCiphers, config.legacyRc2);
        } else if (option == "--max-message-size") {
            ok = ParseNumber(value, 1, 2097152000L, config.maxMessageSize);
        } else if (option == "--max-connections") {
            ok = ParseNumber(value, 1, 100000, number);
            config.maxConnections = static_cast<int>(number);
        } else if (option == "--reply-delay-ms") {
            ok = ParseNumber(value, 0, 3600000, number);
            config.faults.replyDelayMs = static_cast<int>(number);
        } else if (option == "--close-after" || option == "--reset-after") {
            // Both options share one limit and one mode, so the later one wins: "--close-after 3
            // --reset-after 5" resets after 5 requests.
            ok = ParseNumber(value, 1, 0x7fffffff, number);
            config.faults.closeAfterRequests = static_cast<int>(number);
            config.faults.closeMode =
                option == "--reset-after" ? VqTestCloseMode::Reset : VqTestCloseMode::Graceful;
        } else if (option == "--handshake-fault") {
            ok = ParseName(value, kHandshakeFaults, config.faults.handshakeFault);
        } else if (option == "--refuse") {
            ok = ParseName(value, kRefuseModes, config.faults.refuseMode);
        } else if (option == "--policy-file") {
            config.policyFile = value;
        } else if (option == "--log-file") {
            config.logFile = value;
        }
        if (!ok) {
            /* The value may be a secret: it is never repeated. */
            error = value == nullptr ? "option " + option + " needs a value"
                                     : "bad value for option " + option;
            return false;
        }
        if (usedValue)
            ++i;
    }
    // Loading waits for the end of the loop, so the place of --secrets-file among the options does
    // not matter. LoadFile has filled in error itself.
    if (!secretsFile.empty() && !config.secrets.LoadFile(secretsFile, error))
        return false;
    const bool anySecret = !agent.current.empty() || !agent.previous.empty();
    if (!agent.name.empty() || anySecret) {
        // A previous secret alone is not enough, as there would be no current one to hand out for
        // it: "--agent a --previous-secret p" fails here.
        if (agent.name.empty() || agent.current.empty()) {
            error = "--agent and --secret go together";
            return false;
        }
        // The name and the current secret are known not to be empty by now, so by the table's
        // rules a refusal means that one of the secrets is too long.
        if (!config.secrets.Set(agent.name, agent.current, agent.previous, agent.time)) {
            error = "secrets must be 1 to 255 characters";
            return false;
        }
    }
    return true;
}
