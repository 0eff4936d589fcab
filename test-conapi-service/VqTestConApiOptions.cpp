/*
 * Turns the program's arguments into a VqTestConApiOptions and holds the help text. The parser
 * goes left to right and stores values as it meets them, so a repeated option keeps its last value
 * and a failed parse may leave earlier ones changed. Numbers pass through one range-checked
 * helper; acting on the result is left to the caller.
 */
#include "VqTestConApiOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Takes a whole decimal number from low to high, both included; value may be overwritten even when
// the result is false.
bool Number(const char* text, long low, long high, long& value)
{
    // strtol reads an empty text as 0 and stops at its terminator, so without this test it could
    // pass as a number.
    if (!text || !*text)
        return false;
    char* end = nullptr;
    // strtol reports overflow through errno but does not clear it, so an old error must be wiped
    // first. The end test then refuses "80x", where reading stops at the x.
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && *end == '\0' && value >= low && value <= high;
}

} // namespace

const char* VqTestConApiUsage()
{
    return "usage: vq-test-conapi-service [options]\n"
           "  --port N            listen on 127.0.0.1:N (default 0: a free port)\n"
           "  --conf-root DIR     write DIR/config/conapi.conf naming the service at the port\n"
           "  --service NAME      the service name written there (default \"test service\")\n"
           "  --reply MODE        answer requests: ok (default), error or never\n"
           "  --reply-delay-ms N  answer requests N ms late\n"
           "  --log-file PATH     append the event log there (default: standard error)\n"
           "  --quiet             no event log\n"
           "  --help\n"
           "Prints \"listening on PORT\" once ready; stops on SIGINT or SIGTERM.\n"
           "Request payloads starting \"error:\", \"late:MS:\", \"never:\", \"close:\" or "
           "\"cut:\"\n"
           "and standalone messages starting \"echo:\" or \"request:\" are handled as their\n"
           "first word says; other requests are answered with their own payload.\n";
}

bool VqTestParseConApiOptions(int argc, const char* const* argv, VqTestConApiOptions& options,
                              std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long number = 0;
        if (option == "--help") {
            options.help = true;
            continue;
        }
        if (option == "--quiet") {
            options.quiet = true;
            continue;
        }
        if (!value) {
            error = option + " needs a value";
            return false;
        }
        // Steps over the value whatever it looks like: "--port --quiet" reads "--quiet" as the
        // port and fails.
        ++i;
        if (option == "--port") {
            if (!Number(value, 0, 65535, number)) {
                error = "--port takes 0 to 65535";
                return false;
            }
            options.port = static_cast<unsigned short>(number);
        } else if (option == "--conf-root") {
            options.confRoot = value;
        } else if (option == "--service") {
            // A line break would start a line of its own in conapi.conf, where the name is
            // written.
            if (!*value || std::strpbrk(value, "\r\n")) {
                error = "--service takes a one-line name";
                return false;
            }
            options.service = value;
        } else if (option == "--reply") {
            const std::string mode = value;
            if (mode == "ok")
                options.reply = VqTestConApiReply::Ok;
            else if (mode == "error")
                options.reply = VqTestConApiReply::Error;
            else if (mode == "never")
                options.reply = VqTestConApiReply::Never;
            else {
                error = "--reply takes ok, error or never";
                return false;
            }
        } else if (option == "--reply-delay-ms") {
            if (!Number(value, 0, 3600000, number)) {
                error = "--reply-delay-ms takes 0 to 3600000";
                return false;
            }
            options.replyDelayMs = static_cast<int>(number);
        } else if (option == "--log-file") {
            options.logFile = value;
        } else {
            error = "unknown option " + option;
            return false;
        }
    }
    return true;
}
