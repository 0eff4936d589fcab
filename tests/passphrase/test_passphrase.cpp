// The token passphrase by each route: DARV_CMN_PINFO ("rpw:" and "fd:"),
// the terminal (a pseudo-terminal that a child process has as its
// controlling terminal) and the graphical prompt (a stand-in "java" first on
// PATH that answers through the FIFO).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "VqHostKey.h"
#include "VqPassphraseLimits.h"
#include "VqTempDir.h"

namespace {

const char kVariable[] = "DARV_CMN_PINFO";

// The default code is a failure, so a child that reports nothing can't pass for a success.
struct Outcome {
    CryptoError_t rc = CRYPTO_ERR_NOT_FOUND;
    std::string text;
};

// The buffer is filled with 'x' beforehand, which makes it visible whether a failed call really
// zeroed all size bytes. On success the text is read up to its terminator.
Outcome Acquire(CryptoError_t previous = CRYPTO_SUCCESS, int size = 64)
{
    std::string buffer(static_cast<size_t>(size), 'x');
    Outcome o;
    o.rc = VqCryptoAcquireTokenPassword(previous, &buffer[0], size);
    if (o.rc == CRYPTO_SUCCESS) {
        o.text = buffer.c_str();
    } else {
        EXPECT_EQ(buffer, std::string(static_cast<size_t>(size), '\0')) << "failures leave nothing";
    }
    return o;
}

// Nothing puts the earlier values back. Tests that fork are not affected, because their
// preparation sets its own time-outs.
void ShortenTimeouts(int descriptorMs, int terminalMs, int promptMs)
{
    VqSetPassphraseTimeouts({descriptorMs, terminalMs, promptMs});
}

// A pipe whose ends close with the object unless handed on.
struct Pipe {
    // -1 means that this object holds no such end, either because pipe() failed or because the end
    // was closed or handed on.
    int read = -1, write = -1;
    Pipe()
    {
        int ends[2];
        if (pipe(ends) == 0) {
            read = ends[0];
            write = ends[1];
        }
    }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    void closeRead()
    {
        if (read >= 0)
            close(read);
        // Forgetting the number makes a second call harmless. Without that, the destructor could
        // close a descriptor that has since been given the same number.
        read = -1;
    }
    void closeWrite()
    {
        if (write >= 0)
            close(write);
        write = -1;
    }
};

// F_GETFD changes nothing and fails for a number that is not open.
bool IsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

// Runs the acquisition in a child process (its own session, set up by
// prepare) and brings its outcome back.
struct ChildOutcome {
    Outcome outcome;
    // Kept because the graphical prompt's FIFO is named after the asking process.
    pid_t pid = -1;
};

ChildOutcome AcquireInChild(const std::function<void()>& prepare, CryptoError_t previous, int size,
                            const std::function<void(pid_t)>& whileRunning = nullptr)
{
    Pipe result;
    const pid_t pid = fork();
    if (pid == 0) {
        result.closeRead();
        // A new session has no controlling terminal, so the child can't reach the one the tests
        // were started from. It also makes the child a session leader, which it must be to take
        // over a pseudo-terminal in prepare.
        setsid();
        prepare();
        std::string buffer(static_cast<size_t>(size), 'x');
        const int rc = VqCryptoAcquireTokenPassword(previous, &buffer[0], size);
        const bool cleared = buffer == std::string(static_cast<size_t>(size), '\0');
        // The report is the code, then C for a zeroed buffer or - otherwise, then the text. Code 5
        // with a cleared buffer travels as "5C".
        std::string message = std::to_string(rc) + (cleared ? "C" : "-") + buffer.c_str();
        ssize_t ignored = write(result.write, message.data(), message.size());
        (void)ignored;
        // _exit skips the exit handlers and static destructors inherited from the test program,
        // which belong to the parent.
        _exit(0);
    }
    // As long as the parent held its own copy of the write end, the read loop below could not see
    // end of file.
    result.closeWrite();
    // Runs while the child is blocked in the acquisition, so a test can act as the person at the
    // terminal.
    if (whileRunning)
        whileRunning(pid);
    std::string message;
    char chunk[256];
    pollfd p = {result.read, POLLIN, 0};
    // 20 seconds bound each wait for data, not the whole exchange.
    while (poll(&p, 1, 20000) > 0) {
        const ssize_t got = ::read(result.read, chunk, sizeof chunk);
        if (got <= 0)
            break;
        message.append(chunk, static_cast<size_t>(got));
    }
    int status = 0;
    // Reaps the child, so what callers check afterwards, such as the echo mode or the FIFO, is the
    // state it left on exit.
    waitpid(pid, &status, 0);
    ChildOutcome c;
    c.pid = pid;
    // The first mark ends the code, so a C or - inside the passphrase does no harm. It also means
    // that the code has to print without a minus sign.
    const size_t mark = message.find_first_of("C-");
    if (mark == std::string::npos) {
        ADD_FAILURE() << "the child reported nothing";
        return c;
    }
    c.outcome.rc = static_cast<CryptoError_t>(std::stoi(message.substr(0, mark)));
    if (c.outcome.rc != CRYPTO_SUCCESS) {
        EXPECT_EQ(message[mark], 'C') << "failures leave nothing";
    }
    c.outcome.text = message.substr(mark + 1);
    return c;
}

}  // namespace

// --- DARV_CMN_PINFO -------------------------------------------------------

TEST(Passphrase, BadArgumentsAreRefused)
{
    char buffer[4];
    EXPECT_EQ(VqCryptoAcquireTokenPassword(CRYPTO_SUCCESS, nullptr, 4), CRYPTO_ERR_BAD_ARGUMENT);
    EXPECT_EQ(VqCryptoAcquireTokenPassword(CRYPTO_SUCCESS, buffer, 0), CRYPTO_ERR_BAD_ARGUMENT);
}

TEST(Passphrase, PlainFormIsTakenAndWipedFromTheEnvironmentItself)
{
    // putenv puts this very array into the environment instead of a copy. It is static because it
    // must outlive the test, and it lets the test look at the bytes behind the variable.
    static char entry[] = "DARV_CMN_PINFO=rpw:correct horse";
    ASSERT_EQ(putenv(entry), 0);
    const Outcome o = Acquire();
    EXPECT_EQ(o.rc, CRYPTO_SUCCESS);
    EXPECT_EQ(o.text, "correct horse");
    ASSERT_NE(getenv(kVariable), nullptr);
    EXPECT_STREQ(getenv(kVariable), "");
    // Everything after the equals sign has to be zero, the "rpw:" prefix included: 33 - 1 - 15 =
    // 17 bytes.
    const size_t name = std::strlen("DARV_CMN_PINFO=");
    EXPECT_EQ(std::string(entry + name, sizeof entry - 1 - name), std::string(sizeof entry - 1 - name, '\0'))
        << "the environment string's own bytes are wiped";
}

TEST(Passphrase, PlainFormTooLongForTheBufferIsRefusedAndStillWiped)
{
    static char entry[] = "DARV_CMN_PINFO=rpw:12345678";
    ASSERT_EQ(putenv(entry), 0);
    // Eight characters need nine bytes with the terminator, so a buffer of 8 is one short.
    EXPECT_EQ(Acquire(CRYPTO_SUCCESS, 8).rc, CRYPTO_ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(getenv(kVariable), "");
    EXPECT_EQ(entry[std::strlen("DARV_CMN_PINFO=rpw:")], '\0');
    // The refused call emptied the variable, so it has to be set again.
    ASSERT_EQ(setenv(kVariable, "rpw:1234567", 1), 0);
    EXPECT_EQ(Acquire(CRYPTO_SUCCESS, 8).text, "1234567") << "size-1 characters fit";
}

TEST(Passphrase, ConstantEnvironmentStringsAreSurvived)
{
    // A host may putenv a string constant: the wipe must not crash on it.
    ASSERT_EQ(putenv(const_cast<char*>("DARV_CMN_PINFO=rpw:from a constant")), 0);
    const Outcome o = Acquire();
    EXPECT_EQ(o.rc, CRYPTO_SUCCESS);
    EXPECT_EQ(o.text, "from a constant");
    EXPECT_STREQ(getenv(kVariable), "");
}

TEST(Passphrase, MalformedVariablesAreRefused)
{
    // The descriptor must be a plain decimal number: a sign, a leading blank, trailing letters or
    // a value beyond int are refused. The prefix is case-sensitive and needs its colon.
    const char* values[] = {"", "fd:", "fd:-1", "fd:12x", "fd: 3", "fd:99999999999", "rpw",
                            "RPW:abc", "pw:abc"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        ASSERT_EQ(setenv(kVariable, value, 1), 0);
        EXPECT_EQ(Acquire().rc, CRYPTO_ERR_BAD_ARGUMENT);
        EXPECT_STREQ(getenv(kVariable), "");
    }
}

TEST(Passphrase, DescriptorFormReadsLengthAndBytesAndClosesOnlyThatDescriptor)
{
    Pipe pipe;
    const char message[] = "\x05hello";
    // One length byte comes before the text. Six bytes are sent, 1 + 5, and the literal's
    // terminator stays behind.
    ASSERT_EQ(write(pipe.write, message, 6), 6);
    ASSERT_EQ(setenv(kVariable, ("fd:" + std::to_string(pipe.read)).c_str(), 1), 0);
    const Outcome o = Acquire();
    EXPECT_EQ(o.rc, CRYPTO_SUCCESS);
    EXPECT_EQ(o.text, "hello");
    EXPECT_FALSE(IsOpen(pipe.read)) << "the named descriptor is closed";
    EXPECT_TRUE(IsOpen(pipe.write)) << "and no other";
    // The acquisition has closed this number already, so the Pipe must not close it again.
    pipe.read = -1;
    EXPECT_STREQ(getenv(kVariable), "");
}

TEST(Passphrase, DescriptorFormFailures)
{
    struct Case {
        std::string sent;   // what the descriptor delivers before its writer closes
        bool keepWriter;    // the writer stays open: the descriptor just goes quiet
        int size;
        CryptoError_t rc;
    };
    // The literals are split after the length byte because a hex escape takes in every hex digit
    // that follows, and a, b, c and 1 to 8 are all hex digits. Length 8 needs 9 bytes and fails
    // for a buffer of 8, while length 7 just fits.
    const Case cases[] = {
        {"", false, 64, CRYPTO_ERR_BAD_ARGUMENT},
        {"", true, 64, CRYPTO_ERR_BAD_ARGUMENT},
        {"\x05" "abc", false, 64, CRYPTO_ERR_BAD_ARGUMENT},
        {"\x05" "abc", true, 64, CRYPTO_ERR_BAD_ARGUMENT},
        {"\x08" "12345678", false, 8, CRYPTO_ERR_BUFFER_TOO_SMALL},
        {"\x07" "1234567", false, 8, CRYPTO_SUCCESS},
    };
    // The quiet cases end by time-out, so the short value keeps the test fast.
    ShortenTimeouts(150, 150, 150);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sent.size() << (c.keepWriter ? " quiet" : " closed"));
        Pipe pipe;
        // These few bytes fit into the pipe's own buffer, so the write finishes although nobody is
        // reading yet.
        ASSERT_EQ(write(pipe.write, c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
        if (!c.keepWriter)
            pipe.closeWrite();
        ASSERT_EQ(setenv(kVariable, ("fd:" + std::to_string(pipe.read)).c_str(), 1), 0);
        EXPECT_EQ(Acquire(CRYPTO_SUCCESS, c.size).rc, c.rc);
        EXPECT_FALSE(IsOpen(pipe.read));
        pipe.read = -1;
    }

    // A descriptor that is not open at all.
    const int unused = dup(0);
    ASSERT_GE(unused, 0);
    close(unused);
    ASSERT_EQ(setenv(kVariable, ("fd:" + std::to_string(unused)).c_str(), 1), 0);
    EXPECT_EQ(Acquire().rc, CRYPTO_ERR_UNAVAILABLE);
}

// --- The terminal ---------------------------------------------------------

namespace {

// A pseudo-terminal pair; the test keeps the slave open to read its modes.
struct PseudoTerminal {
    int master = -1;
    int slave = -1;
    std::string name;
    PseudoTerminal()
    {
        // O_NOCTTY keeps the test process from acquiring the pair as its own controlling terminal.
        // If a step fails, slave stays -1, which the tests assert on.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        // ptsname returns a shared static buffer, so the name is copied at once.
        name = ptsname(master);
        slave = open(name.c_str(), O_RDWR | O_NOCTTY);
    }
    ~PseudoTerminal()
    {
        if (slave >= 0)
            close(slave);
        if (master >= 0)
            close(master);
    }
    bool echoing() const
    {
        // Both ends of the pair share one set of modes, so a change made by the child is visible
        // through the descriptor held here. A failed query counts as not echoing.
        termios t = {};
        return tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO) != 0;
    }
    // What the child wrote to the terminal within the wait.
    std::string output(const std::string& until, int waitMs = 10000) const
    {
        std::string seen;
        char chunk[256];
        pollfd p = {master, POLLIN, 0};
        // Stops at the first sight of the wanted text, or when nothing arrives within waitMs. The
        // wait starts anew for each chunk, and the bytes are consumed, so a later call sees just
        // what came after.
        while (seen.find(until) == std::string::npos && poll(&p, 1, waitMs) > 0) {
            const ssize_t got = read(master, chunk, sizeof chunk);
            if (got <= 0)
                break;
            seen.append(chunk, static_cast<size_t>(got));
        }
        return seen;
    }
};

// In the child: the pseudo-terminal becomes its controlling terminal, and
// no graphical prompt can be found.
std::function<void()> UseTerminal(const PseudoTerminal& pty, int terminalMs = 10000)
{
    // pty is captured by reference and must still exist when the child is forked, which holds for
    // a local of the calling test.
    return [&pty, terminalMs] {
        const int tty = open(pty.name.c_str(), O_RDWR);
        // This works because AcquireInChild has called setsid before the preparation runs.
        ioctl(tty, TIOCSCTTY, 0);
        unsetenv(kVariable);
        unsetenv("LD_LIBRARY_PATH");
        VqSetPassphraseTimeouts({1000, terminalMs, 1000});
    };
}

// Tries 5000 times at 1 ms intervals, so it gives up after about five seconds. Input has to be
// typed after this returns, or the terminal itself would echo it.
bool WaitForEchoOff(const PseudoTerminal& pty)
{
    for (int i = 0; i < 5000; ++i) {
        if (!pty.echoing())
            return true;
        usleep(1000);
    }
    return false;
}

}  // namespace

TEST(Passphrase, TerminalIsReadWithEchoOffAndEchoIsRestored)
{
    struct Case {
        int size;
        std::string typed;
        std::string expected;
    };
    // A line longer than the buffer is cut instead of refused: with size 5, "abcdefgh" yields
    // "abcd" plus the terminator. The other routes treat an answer that is too long as an error.
    const Case cases[] = {
        {64, "hunter2\n", "hunter2"},
        {5, "abcd\n", "abcd"},
        {5, "abcdefgh\n", "abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        PseudoTerminal pty;
        ASSERT_GE(pty.slave, 0);
        ASSERT_TRUE(pty.echoing());
        bool echoOffWhileReading = false;
        std::string shown;
        // The order matters: wait for the prompt, then for echo to go off, then type. The output
        // up to the next newline is collected last, so an echoed passphrase would be part of
        // shown.
        const ChildOutcome child = AcquireInChild(UseTerminal(pty), CRYPTO_SUCCESS, c.size, [&](pid_t) {
            shown = pty.output("Enter Token Passphrase:");
            echoOffWhileReading = WaitForEchoOff(pty);
            ssize_t put = write(pty.master, c.typed.data(), c.typed.size());
            EXPECT_EQ(put, static_cast<ssize_t>(c.typed.size()));
            shown += pty.output("\n");
        });
        EXPECT_EQ(child.outcome.rc, CRYPTO_SUCCESS);
        EXPECT_EQ(child.outcome.text, c.expected);
        EXPECT_TRUE(echoOffWhileReading);
        EXPECT_TRUE(pty.echoing()) << "echo is back on";
        EXPECT_EQ(shown.find(c.expected), std::string::npos) << "the passphrase was echoed: " << shown;
    }
}

TEST(Passphrase, TerminalThatNeverAnswersRestoresEchoAndFails)
{
    PseudoTerminal pty;
    ASSERT_GE(pty.slave, 0);
    bool echoOffWhileReading = false;
    // Nothing is typed, so the one-second limit ends the wait. Seeing echo go off first shows that
    // the final check finds it restored and not merely untouched.
    const ChildOutcome child = AcquireInChild(UseTerminal(pty, 1000), CRYPTO_SUCCESS, 16, [&](pid_t) {
        pty.output("Enter Token Passphrase:");
        echoOffWhileReading = WaitForEchoOff(pty);
    });
    EXPECT_EQ(child.outcome.rc, CRYPTO_ERR_TOOLKIT_CALL);
    EXPECT_TRUE(echoOffWhileReading);
    EXPECT_TRUE(pty.echoing()) << "echo is restored on failure too";
}

// --- The graphical prompt -------------------------------------------------

namespace {

// A stand-in for the prompt program: records its arguments and its process
// id, then answers through the FIFO named after the asking process.
const char kPromptScript[] = R"(#!/bin/sh
printf '%s\n' "$@" > "$PROMPT_LOG"
echo $$ > "$PROMPT_LOG.pid"
case "$PROMPT_MODE" in
  hang) exec sleep 30 >/dev/null 2>&1 ;;
  fail) printf 'never used' > "/tmp/.pinfo$4"; exit 3 ;;
esac
printf '%s' "$PROMPT_ANSWER" > "/tmp/.pinfo$4"
exit 0
)";

class GraphicalPrompt : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.path().empty());
        ASSERT_EQ(mkdir(dir.file("bin").c_str(), 0700), 0);
        // nojar stays empty, to give the search an absolute entry without an archive.
        for (const char* sub : {"abs", "rel", "nojar"})
            ASSERT_EQ(mkdir(dir.file(sub).c_str(), 0700), 0);
        // The temporary stream closes at the end of the statement, so the script is complete
        // before it is made executable and started.
        std::ofstream(dir.file("bin/java")) << kPromptScript;
        ASSERT_EQ(chmod(dir.file("bin/java").c_str(), 0700), 0);
        // pin.jar also in the current directory and a relative one, where
        // an empty or relative entry would find it.
        for (const char* jar : {"abs/pin.jar", "rel/pin.jar", "pin.jar"})
            std::ofstream(dir.file(jar)) << "jar";
    }

    // The child's environment: the stand-in first on PATH, no terminal.
    std::function<void()> Prepare(const std::string& libraryPath, const std::string& mode,
                                  const std::string& answer, int promptMs = 10000)
    {
        // Copies the arguments but reaches dir through the fixture, which therefore has to be
        // alive when the function runs.
        return [=] {
            // Inside this directory "." and empty entries do lead to a pin.jar, so a test that
            // expects them to be ignored can't pass for want of one. On failure the child exits
            // without a report, which the parent records as a failure.
            if (chdir(dir.path().c_str()) != 0)
                _exit(2);
            const std::string path = dir.file("bin") + ":" + (getenv("PATH") ? getenv("PATH") : "");
            setenv("PATH", path.c_str(), 1);
            setenv("LD_LIBRARY_PATH", libraryPath.c_str(), 1);
            setenv("PROMPT_LOG", dir.file("log").c_str(), 1);
            setenv("PROMPT_MODE", mode.c_str(), 1);
            setenv("PROMPT_ANSWER", answer.c_str(), 1);
            unsetenv(kVariable);
            VqSetPassphraseTimeouts({1000, 1000, promptMs});
        };
    }

    // lstat looks at the name itself, so a symbolic link counts as present even if its target is
    // gone. Errors other than ENOENT don't count as gone.
    static bool FifoGone(pid_t pid)
    {
        struct stat info = {};
        return lstat(("/tmp/.pinfo" + std::to_string(pid)).c_str(), &info) != 0 && errno == ENOENT;
    }

    VqTempDir dir;
};

}  // namespace

TEST_F(GraphicalPrompt, AnswersThroughTheFifoWithTheArchiveOfAnAbsoluteEntry)
{
    // The search meets an empty entry, a relative one with an archive, an absolute one without,
    // another empty one and then abs, the first that qualifies.
    const std::string libraryPath = ":rel:" + dir.file("nojar") + "::" + dir.file("abs") + ":";
    const ChildOutcome child =
        AcquireInChild(Prepare(libraryPath, "", "s3cret pass"), CRYPTO_SUCCESS, 64);
    EXPECT_EQ(child.outcome.rc, CRYPTO_SUCCESS);
    EXPECT_EQ(child.outcome.text, "s3cret pass");
    // The script logs one argument per line. The last is the asking process's id, from which the
    // script builds the FIFO name as its fourth argument.
    EXPECT_EQ(VqTempDir::read(dir.file("log")),
              "-cp\n" + dir.file("abs") + "/pin.jar\nPromptPIN\n" + std::to_string(child.pid) + "\n");
    EXPECT_TRUE(FifoGone(child.pid));
}

TEST_F(GraphicalPrompt, RelativeAndEmptyEntriesAreNeverUsed)
{
    const ChildOutcome child = AcquireInChild(Prepare(":rel:.:" + dir.file("nojar"), "", "unused"),
                                              CRYPTO_SUCCESS, 64);
    // The child has no terminal to fall back on either, so the acquisition as a whole fails.
    EXPECT_EQ(child.outcome.rc, CRYPTO_ERR_TOOLKIT_CALL);
    EXPECT_EQ(VqTempDir::read(dir.file("log")), "") << "the program was not started";
    EXPECT_TRUE(FifoGone(child.pid));
}

TEST_F(GraphicalPrompt, LaterCallsPromptEvenWithTheVariableSet)
{
    const ChildOutcome child = AcquireInChild(
        [&] {
            // The trailing parentheses run the preparation at once. It removes the variable, so
            // the line that sets it has to come afterwards.
            Prepare(dir.file("abs"), "", "retry answer")();
            setenv(kVariable, "rpw:ignored", 1);
        },
        CRYPTO_ERR_BAD_PASSPHRASE, 64);
    EXPECT_EQ(child.outcome.rc, CRYPTO_SUCCESS);
    EXPECT_EQ(child.outcome.text, "retry answer");
}

TEST_F(GraphicalPrompt, FailuresLeaveNothingBehind)
{
    struct Case {
        std::string mode;
        std::string answer;
        int size;
    };
    // In "fail" mode the script does deliver an answer before it exits with 3, so the exit status
    // must be able to overrule text that has already arrived.
    const Case cases[] = {
        {"fail", "", 64},                          // a non-zero exit
        {"", "twenty characters!!!", 8},           // more than the buffer holds
        {"", "exactly8", 8},                        // no room for the terminator
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode + c.answer);
        const ChildOutcome child =
            AcquireInChild(Prepare(dir.file("abs"), c.mode, c.answer), CRYPTO_SUCCESS, c.size);
        EXPECT_EQ(child.outcome.rc, CRYPTO_ERR_TOOLKIT_CALL);
        EXPECT_TRUE(FifoGone(child.pid));
    }
    // One character fewer than the last case: 7 plus the terminator fill the buffer of 8.
    const ChildOutcome fits =
        AcquireInChild(Prepare(dir.file("abs"), "", "seven77"), CRYPTO_SUCCESS, 8);
    EXPECT_EQ(fits.outcome.text, "seven77");
}

TEST_F(GraphicalPrompt, APromptThatNeverAnswersIsStoppedAtTheTimeOut)
{
    const ChildOutcome child =
        AcquireInChild(Prepare(dir.file("abs"), "hang", "", 300), CRYPTO_SUCCESS, 64);
    EXPECT_EQ(child.outcome.rc, CRYPTO_ERR_TOOLKIT_CALL);
    EXPECT_TRUE(FifoGone(child.pid));
    // The script writes its id before exec, and exec keeps it, so the logged id is that of the
    // sleeping program.
    const pid_t prompt = std::atoi(VqTempDir::read(dir.file("log.pid")).c_str());
    ASSERT_GT(prompt, 0);
    // Signal 0 tests for existence without sending anything. ESRCH below means that the process is
    // really gone, since a zombie that nobody had reaped would still be found.
    EXPECT_EQ(kill(prompt, 0), -1) << "the prompt program was stopped";
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(GraphicalPrompt, ALinkPlantedUnderTheFifoNameIsRemovedNotFollowed)
{
    const std::string target = dir.file("target");
    std::ofstream(target) << "keep me";
    const ChildOutcome child = AcquireInChild(
        [&] {
            Prepare(dir.file("abs"), "", "linked")();
            // The link is planted by the child because the name contains the child's own id. If
            // that fails, the child leaves without a report, so the test can't pass without the
            // link.
            if (symlink(target.c_str(), ("/tmp/.pinfo" + std::to_string(getpid())).c_str()) != 0)
                _exit(2);
        },
        CRYPTO_SUCCESS, 64);
    EXPECT_EQ(child.outcome.rc, CRYPTO_SUCCESS);
    EXPECT_EQ(child.outcome.text, "linked");
    // An answer written through the link would have replaced this text.
    EXPECT_EQ(VqTempDir::read(target), "keep me");
    EXPECT_TRUE(FifoGone(child.pid));
}
