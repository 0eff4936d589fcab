// The vq-test-policy-server program: its options, its secrets file, and the
// program itself run as a child process, stopped by a signal.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VqHandshake.h"
#include "VqPolicyServerProcess.h"
#include "VqTempDir.h"
#include "VqTestAgentClient.h"
#include "VqTestServerOptions.h"

namespace {

// The parser skips words[0] as a main function would, so a program name goes in front of the words
// under test; without it the first option would be lost. The vector is a copy, which keeps the
// insert away from the caller's list. The count alone bounds the array, as no null pointer follows
// the last word.
bool Parse(std::vector<const char*> words, VqTestServerOptions& options, std::string& error)
{
    words.insert(words.begin(), "vq-test-policy-server");
    return VqTestParseOptions(static_cast<int>(words.size()), words.data(), options, error);
}

// The temporary stream is closed at the end of the statement, so the text is on disk before a
// parser or a child process opens the file. An existing file is truncated, which lets a loop reuse
// one path.
void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

} // namespace

TEST(PolicyServerOptions, EveryOptionReachesTheConfig)
{
    VqTestServerOptions options;
    std::string error;
    ASSERT_TRUE(Parse({"--port", "4711", "--agent", "Web1", "--secret", "cur", "--previous-secret", "old",
                       "--secret-time", "99", "--fips", "migrate", "--legacy-cipher", "rc2", "--allow-56bit",
                       "--max-message-size", "40000", "--max-connections", "3", "--reply-delay-ms", "5",
                       "--drop-replies", "--reset-after", "2", "--never-handshake", "--handshake-fault",
                       "bad-reply", "--refuse", "accept-and-close", "--log-file", "/tmp/x.log", "--quiet"},
                      options, error))
        << error;
    const VqTestServerConfig& c = options.config;
    EXPECT_EQ(c.port, 4711);
    // The word "migrate" is stored as the number 2.
    EXPECT_EQ(c.fipsMode, 2);
    EXPECT_TRUE(c.legacyRc2);
    EXPECT_TRUE(c.allow56BitKeys);
    EXPECT_EQ(c.maxMessageSize, 40000);
    EXPECT_EQ(c.maxConnections, 3);
    EXPECT_EQ(c.faults.replyDelayMs, 5);
    EXPECT_TRUE(c.faults.dropReplies);
    // The single option --reset-after 2 fills two fields, the request count here and the close
    // mode below.
    EXPECT_EQ(c.faults.closeAfterRequests, 2);
    EXPECT_EQ(c.faults.closeMode, VqTestCloseMode::Reset);
    EXPECT_TRUE(c.faults.neverHandshake);
    EXPECT_EQ(c.faults.handshakeFault, VqTestHandshakeFault::BadReply);
    EXPECT_EQ(c.faults.refuseMode, VqTestRefuseMode::AcceptAndClose);
    EXPECT_EQ(c.logFile, "/tmp/x.log");
    EXPECT_TRUE(c.quiet);

    // Holds the longest secret, 255 characters, and its NUL.
    char secret[256];
    long time = 0;
    // The agent was given as "Web1" and is looked up as "web1" here and "WEB1" below, so agent
    // names match without regard to case.
    ASSERT_TRUE(c.secrets.Current("web1", secret, time));
    EXPECT_STREQ(secret, "cur");
    EXPECT_EQ(time, 99);
    ASSERT_TRUE(c.secrets.Previous("WEB1", secret));
    EXPECT_STREQ(secret, "old");
}

TEST(PolicyServerOptions, BadCommandLinesAreRefusedWithoutRepeatingSecrets)
{
    // One character over the limit of 255, the shortest length that is refused as too long. The
    // string must outlive the cases, which keep only its c_str().
    const std::string tooLong(256, 's');
    // Messages are compared whole, so one that quoted a secret would fail its case. A stray word
    // may be a secret that slipped out of place, and is therefore reported without its text, while
    // an unknown option is named.
    struct Case {
        std::vector<const char*> words;
        const char* message;
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--port"}, "option --port needs a value"},
        {{"--port", "65536"}, "bad value for option --port"},
        {{"--port", "12x"}, "bad value for option --port"},
        {{"--fips", "strict"}, "bad value for option --fips"},
        {{"--secret", "hunter2"}, "--agent and --secret go together"},
        {{"--agent", "a", "--secret", "hunter2", "hunter3"}, "unexpected argument (not an option)"},
        {{"--agent", "a", "--secret", tooLong.c_str()}, "secrets must be 1 to 255 characters"},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so that neither an agent nor an error text carries over from the
        // one before.
        VqTestServerOptions options;
        std::string error;
        EXPECT_FALSE(Parse(c.words, options, error));
        EXPECT_EQ(error, c.message);
    }
}

TEST(PolicyServerOptions, SecretsFileHoldsSeveralAgents)
{
    VqTempDir dir;
    const std::string path = dir.file("secrets");
    // An agent line opens an entry and the lines up to the next agent line belong to it. Comments
    // and blank lines are skipped, and blanks around the name and the value are dropped, while the
    // blank inside "two words" stays.
    WriteFile(path,
              "# agents of the test\n"
              "agent = web1\n"
              "current = two words\n"
              "previous = older\n"
              "time = 42\n"
              "\n"
              "  agent=web2\n"
              "  current=s2\n");
    VqTestServerOptions options;
    std::string error;
    ASSERT_TRUE(Parse({"--secrets-file", path.c_str()}, options, error)) << error;
    char secret[256];
    long time = 0;
    ASSERT_TRUE(options.config.secrets.Current("web1", secret, time));
    EXPECT_STREQ(secret, "two words");
    EXPECT_EQ(time, 42);
    ASSERT_TRUE(options.config.secrets.Current("web2", secret, time));
    EXPECT_STREQ(secret, "s2");
    // The second entry has no previous line, so the lookup fails instead of finding the value left
    // by the first entry.
    EXPECT_FALSE(options.config.secrets.Previous("web2", secret));
}

TEST(PolicyServerOptions, MalformedSecretsFilesNameTheLine)
{
    VqTempDir dir;
    // Declared before the cases because their expected messages begin with it.
    const std::string path = dir.file("secrets");
    // Lines count from 1. A missing current secret is reported at the agent line that opened the
    // entry, so "agent = a" followed by a previous line gives 1, not 2. An unknown key is quoted,
    // but a line without "=" is not, since it could be a bare secret.
    struct Case {
        const char* text;
        std::string message;
    } cases[] = {
        {"current = topsecret\n", path + ":1: \"current\" before any \"agent\" line"},
        {"agent = a\ntopsecret\n", path + ":2: expected NAME = VALUE"},
        {"agent = a\ncurrent = x\ncolour = red\n", path + ":3: unknown key \"colour\""},
        {"agent = a\ncurrent = x\ntime = soon\n", path + ":3: time must be a decimal number of seconds"},
        {"agent = a\nprevious = x\n", path + ":1: agent a needs a current secret of 1 to 255 characters"},
        {"# nothing\n", path + ": no agent in the secrets file"},
    };
    for (const Case& c : cases) {
        WriteFile(path, c.text);
        VqTestServerOptions options;
        std::string error;
        EXPECT_FALSE(Parse({"--secrets-file", path.c_str()}, options, error)) << c.text;
        EXPECT_EQ(error, c.message);
    }
    VqTestServerOptions options;
    std::string error;
    // A file that cannot be opened has no line to name, so the message carries the path alone.
    EXPECT_FALSE(Parse({"--secrets-file", dir.file("missing").c_str()}, options, error));
    EXPECT_EQ(error, "cannot open the secrets file " + dir.file("missing"));
}

/* The program as a child process, its stdout on a pipe. */
class PolicyServerProgramRun : public ::testing::Test, public VqPolicyServerProcess {
};

// Adds the signal number as a parameter. The plain fixture stays separate so that tests without a
// parameter can use it through TEST_F.
class PolicyServerProgram : public PolicyServerProgramRun, public ::testing::WithParamInterface<int> {
};

TEST_P(PolicyServerProgram, ServesAnAgentAndStopsCleanlyOnTheSignal)
{
    VqTempDir dir;
    const std::string secrets = dir.file("secrets");
    const std::string log = dir.file("server.log");
    WriteFile(secrets, "agent = progagent\ncurrent = brand-new-secret\nprevious = old-secret\ntime = 77\n");
    // No port is passed, so the test has to learn it from the running child before it can connect.
    ASSERT_TRUE(Spawn({"--secrets-file", secrets, "--log-file", log, "--max-message-size", "50000"}));
    const unsigned short port = ReadPort();
    ASSERT_NE(port, 0);

    CVqTestAgentClient agent;
    ASSERT_EQ(agent.Connect(port), 0);
    // The agent still holds the secret that the file lists as previous. The handshake accepts it
    // and reports a new secret, and the agent then has the current one with its time, 77.
    ASSERT_EQ(agent.Handshake("progagent", "old-secret", 0x606), VQ_HANDSHAKE_NEW_SECRET) << VqTempDir::read(log);
    EXPECT_STREQ(agent.NewSecret(), "brand-new-secret");
    EXPECT_EQ(agent.NewSecretTime(), 77);
    long size = 0;
    ASSERT_EQ(agent.QueryMaxMessageSize(size, 5), VqTestExchange::Ok);
    // The value comes from the command line above, which shows that a parsed option reaches the
    // server in the child process.
    EXPECT_EQ(size, 50000);

    // Stops with the agent still connected.
    EXPECT_EQ(StopWith(GetParam()), 0);

    // Read only after the stop, so the checks also cover what the server logs while it shuts down.
    const std::string written = VqTempDir::read(log);
    EXPECT_NE(written.find("handshake AES: agent \"progagent\""), std::string::npos) << written;
    EXPECT_NE(written.find("request 140"), std::string::npos) << written;
    // Both secrets took part in the handshake, so these searches must find nothing: npos is the
    // passing result here, unlike in the two checks above.
    EXPECT_EQ(written.find("brand-new-secret"), std::string::npos) << "a secret reached the log";
    EXPECT_EQ(written.find("old-secret"), std::string::npos) << "a secret reached the log";
}

// Runs the test once for each signal; both must lead to exit status 0.
INSTANTIATE_TEST_SUITE_P(Signals, PolicyServerProgram, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // The suffix becomes part of the test's name, which must be unique
                             // and may hold only letters, digits and underscores. A third signal
                             // would also be called "Int" and clash, so it needs its own branch
                             // here.
                             return std::string(info.param == SIGTERM ? "Term" : "Int");
                         });

TEST_F(PolicyServerProgramRun, FipsOnlyServerRefusesALegacyAgent)
{
    // The server's process is in FIPS ONLY, this agent's in COMPAT: the
    // legacy hello is refused there.
    VqTempDir dir;
    const std::string secrets = dir.file("secrets");
    const std::string log = dir.file("server.log");
    WriteFile(secrets, "agent = legacy\ncurrent = s\n");
    ASSERT_TRUE(Spawn({"--secrets-file", secrets, "--log-file", log, "--fips", "only"}));
    const unsigned short port = ReadPort();
    ASSERT_NE(port, 0);
    CVqTestAgentClient agent;
    ASSERT_EQ(agent.Connect(port), 0);
    // The name and secret match the file, so the failure comes from the mode and not from a wrong
    // secret.
    EXPECT_EQ(agent.Handshake("legacy", "s", 0x600), VQ_HANDSHAKE_FAILED);
    // A refused agent does not bring the server down; it still runs until the signal and exits
    // with 0.
    EXPECT_EQ(StopWith(SIGTERM), 0);
    EXPECT_NE(VqTempDir::read(log).find("result 3153"), std::string::npos) << VqTempDir::read(log);
}

TEST_F(PolicyServerProgramRun, FailsWithoutSecrets)
{
    // Port 0 is a valid value, which leaves the missing secrets as the cause of the failure.
    ASSERT_TRUE(Spawn({"--port", "0"}));
    int status = 0;
    // The program ends by itself, so the test waits for it directly and sends no signal.
    ASSERT_EQ(::waitpid(m_pid, &status, 0), m_pid);
    // The child has been reaped and the system may give its pid to another process, so the fixture
    // must not keep the number.
    m_pid = -1;
    // WEXITSTATUS has a meaning only after a normal exit, hence the order.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}
