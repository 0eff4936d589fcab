/*
 * Checks the trace log file: its line format, its permissions, when it is opened and how it
 * behaves with several threads. The fixture points the environment variable at a temporary
 * directory, and the tests read the file back as lines. The file opens on the first line or
 * through InitTliLog, and ReleaseTliLog closes it so that the next line starts an empty one.
 * Finding the variable unset, however, turns tracing off for the rest of the process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VqDecimalText.h"
#include "VqTempDir.h"
#include "VqTextPattern.h"
#include "VqTliLog.h"

namespace {

/* Points VQ_TLI_LOG_FILE into a fresh directory for one test (each test
   runs in its own process, so the trace file's state starts fresh). */
class TliLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = dir.file("tli");
        ::setenv("VQ_TLI_LOG_FILE", base.c_str(), 1);
        // The log adds the process id to the configured name, so the tests must look for base, a
        // dash and the id.
        file = base + "-" + std::to_string(::getpid());
    }
    void TearDown() override
    {
        ReleaseTliLog();
        ::unsetenv("VQ_TLI_LOG_FILE");
    }

    // Reads the file afresh on each call, so a test sees what has been written so far.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(VqTempDir::read(file));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    size_t EntriesInDir() const { return VqTempDir::entries(dir.path()); }

    VqTempDir dir;
    std::string base;
    std::string file;
};

std::string threadText()
{
    // Gives the id of the calling thread, so it matches a log line only when called on the thread
    // that wrote it.
    return std::to_string(static_cast<unsigned long>(pthread_self()));
}

/* "[%a %b %d %Y %H:%M:%S] " */
const std::string kStamp = "[@@@ @@@ ## #### ##:##:##] ";

} // namespace

TEST_F(TliLogTest, LineHoldsTimeSourcePositionProcessAndThread)
{
    VQ_TLI_LOG("Starting initialization");
    // Arguments are handed over as text even for %ld, so the number is turned into its digits
    // first.
    VQ_TLI_LOG("Request size too large: %ld", VqDecimalText(40000).c_str());
    const char* texts[] = {"7"};
    tli_logVA("raw %s", 1, texts);

    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    std::string position = kStamp + "[test_tli_log.cpp:#*] [" + std::to_string(::getpid()) + "-" + threadText() + "] ";
    EXPECT_TRUE(VqMatchesPattern(lines[0], position + "Starting initialization")) << lines[0];
    EXPECT_TRUE(VqMatchesPattern(lines[1], position + "Request size too large: 40000")) << lines[1];
    // tli_logVA puts just the time stamp in front; the source position and ids come with the
    // macro.
    EXPECT_TRUE(VqMatchesPattern(lines[2], kStamp + "raw 7")) << lines[2];
}

TEST_F(TliLogTest, FileIsPrivateAndASymbolicLinkIsNotFollowed)
{
    std::string target = dir.file("victim");
    { std::ofstream(target) << "keep\n"; }
    // The link has to be in place before the first line, because that line opens the file.
    ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0);
    VQ_TLI_LOG("through the link");
    EXPECT_EQ(VqTempDir::read(target), "keep\n");

    /* Once the link is gone the next line opens a private file. */
    ASSERT_EQ(::unlink(file.c_str()), 0);
    // A refused open is tried again on the next line, unlike an unset variable, which is
    // remembered.
    VQ_TLI_LOG("now written");
    struct stat info;
    // lstat describes the name itself, so a link left in place would not pass as a regular file.
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_NE(Lines()[0].find("now written"), std::string::npos);
}

TEST_F(TliLogTest, UnsetVariableNeverCreatesAFile)
{
    ::unsetenv("VQ_TLI_LOG_FILE");
    VQ_TLI_LOG("before");
    /* Found unset once, tracing stays off: neither setting the variable
       later nor a release turns it back on. */
    ::setenv("VQ_TLI_LOG_FILE", base.c_str(), 1);
    VQ_TLI_LOG("still off");
    ReleaseTliLog();
    VQ_TLI_LOG("after release");
    // Tracing being off does not count as a failure: the call still returns 0, and the directory
    // stays empty.
    EXPECT_EQ(InitTliLog(), 0);
    EXPECT_EQ(EntriesInDir(), 0u);
}

TEST_F(TliLogTest, ReleaseReopensAndTruncates)
{
    EXPECT_EQ(InitTliLog(), 0);
    struct stat info;
    ASSERT_EQ(::stat(file.c_str(), &info), 0); /* opened before any line */
    VQ_TLI_LOG("first cycle");
    ReleaseTliLog();
    ReleaseTliLog(); /* nothing open: harmless */
    VQ_TLI_LOG("second cycle");
    std::vector<std::string> lines = Lines();
    // One line remains because reopening emptied the file; appending would have left two.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("second cycle"), std::string::npos);
}

TEST_F(TliLogTest, ConcurrentLinesNeverInterleave)
{
    const int kThreads = 8;
    const int kLines = 200;
    // The long payload between two copies of the thread's tag makes mixing visible: a line put
    // together from two threads would have wrong tags or a broken payload.
    const std::string payload(300, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::string tag = "T" + std::to_string(t);
            for (int i = 0; i < kLines; ++i) {
                VQ_TLI_LOG("%s %s %s", tag.c_str(), payload.c_str(), tag.c_str());
                if (t == 0 && i == kLines / 2)
                    ReleaseTliLog(); /* a release while others write */
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::vector<std::string> lines = Lines();
    // The release in the middle empties the file, so fewer than 1,600 lines may remain. Thread 0
    // still writes 99 lines after its own release, so the file cannot be empty.
    ASSERT_FALSE(lines.empty());
    ASSERT_LE(lines.size(), static_cast<size_t>(kThreads * kLines));
    for (const std::string& line : lines) {
        ASSERT_GT(line.size(), 2u);
        // Tags T0 to T7 are two characters long, so the end of the line names the thread whose tag
        // must also stand before the payload.
        std::string tag = line.substr(line.size() - 2);
        ASSERT_TRUE(VqMatchesPattern(line, kStamp + "[test_tli_log.cpp:#*] [#*-#*] " + tag + " " + payload + " " + tag))
            << line;
    }
}
