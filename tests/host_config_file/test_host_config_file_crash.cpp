// A process killed anywhere in the rewrite of a host configuration file
// leaves a file that parses and holds the old or the new secret.
//
// This executable interposes the calls that change a file's content or
// length (and the syncs between them): a child armed with a step number
// dies by SIGKILL just before that call, so every point between two of the
// rewrite's steps is tried.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "VqConfigFile.h"
#include "VqConfigFileManager.h"
#include "VqTempDir.h"

namespace {

int g_dieAtStep = 0; // 0: never
int g_steps = 0;

void step()
{
    if (g_dieAtStep != 0 && ++g_steps == g_dieAtStep)
        ::raise(SIGKILL);
}

template <typename Fn>
Fn real(const char* name)
{
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

ssize_t pwrite(int fd, const void* data, size_t n, off_t offset)
{
    step();
    static auto next = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return next(fd, data, n, offset);
}

ssize_t write(int fd, const void* data, size_t n)
{
    step();
    static auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    return next(fd, data, n);
}

int ftruncate(int fd, off_t length)
{
    step();
    static auto next = real<int (*)(int, off_t)>("ftruncate");
    return next(fd, length);
}

int fdatasync(int fd)
{
    step();
    static auto next = real<int (*)(int)>("fdatasync");
    return next(fd);
}

int fsync(int fd)
{
    step();
    static auto next = real<int (*)(int)>("fsync");
    return next(fd);
}

} // extern "C"

namespace {

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

/* The secret the file holds now, or "(unreadable)". */
std::string SecretIn(const std::string& path)
{
    CVqConfigFileManager* manager = getConfigFileManager(path.c_str());
    CVqConfigFile* file = manager != nullptr ? manager->GetConfigFile(false) : nullptr;
    if (file == nullptr)
        return "(unreadable)";
    char* value = nullptr;
    std::string secret = file->GetAttribute("sharedsecret", &value) ? value : "(missing)";
    manager->ReleaseConfigFile(&file, false);
    return secret;
}

/* Rewrites the secret in a child that dies before step dieAt (0: never);
   true when the child ran the rewrite to its end. */
bool RewriteInChild(const std::string& path, const std::string& secret, int dieAt)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        CVqConfigFileManager* manager = getConfigFileManager(path.c_str());
        CVqConfigFile* file = manager != nullptr ? manager->GetConfigFile(true) : nullptr;
        if (file == nullptr || !file->SetAttribute("sharedsecret", secret.c_str()))
            ::_exit(2);
        g_dieAtStep = dieAt;
        ::_exit(manager->ReleaseConfigFile(&file, true) ? 0 : 3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        return false;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return true;
}

struct CrashCase {
    const char* name;
    const char* oldSecret;
    const char* newSecret;
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

class KilledRewrite : public ::testing::TestWithParam<CrashCase> {};

} // namespace

TEST_P(KilledRewrite, LeavesTheOldOrTheNewSecret)
{
    const CrashCase& c = GetParam();
    VqTempDir dir;
    const std::string path = dir.file("VqHost.conf");
    const std::string before = std::string("# agent host\nhostname=\"host1\"\nsharedsecret=\"") +
                               c.oldSecret + "\"\nsharedsecrettime=\"100\"\n";
    int dieAt = 1;
    for (; dieAt < 20; ++dieAt) {
        WriteText(path, before);
        if (RewriteInChild(path, c.newSecret, dieAt))
            break;
        const std::string seen = SecretIn(path);
        EXPECT_TRUE(seen == c.oldSecret || seen == c.newSecret)
            << "killed before step " << dieAt << ": " << seen << "\nfile:\n"
            << VqTempDir::read(path);
    }
    EXPECT_GT(dieAt, 1) << "the rewrite took no step at all";
    EXPECT_LT(dieAt, 20);
    EXPECT_EQ(SecretIn(path), c.newSecret);
    std::string after(before);
    after.replace(after.find(c.oldSecret), std::string(c.oldSecret).size(), c.newSecret);
    EXPECT_EQ(VqTempDir::read(path), after) << "a finished rewrite leaves no padding";
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, KilledRewrite,
    ::testing::Values(CrashCase{"TwoBytesShorter", "old-secret-value", "new-secret-va1"},
                      CrashCase{"MuchShorter", "an-old-secret-of-some-length", "short"},
                      CrashCase{"SameLength", "old-secret-value", "new-secret-value"},
                      CrashCase{"Longer", "short", "a-new-secret-of-some-length"}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });
