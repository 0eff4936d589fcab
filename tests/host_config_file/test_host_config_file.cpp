/*
 * Drives the configuration file classes from single lines up to locking between processes. The
 * first cases feed text straight to the parser and editor. The later ones write a real file in a
 * temporary directory, get its manager by path, take a parsed copy with GetConfigFile, change it
 * and hand it back through ReleaseConfigFile, then compare the bytes on disk. Path cases check
 * that the different names of a file lead to one manager. The locking cases use a second thread or
 * a forked child, with pipes and exit codes carrying the order of steps and the outcome.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "VqConfigFile.h"
#include "VqConfigFileManager.h"
#include "VqTempDir.h"

namespace {

// Rewrites an existing file in place, so it keeps its identity and a manager already found for it
// still applies. The stream closes on return, so the text is on file before the next step.
void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The marker keeps an absent attribute apart from one whose value is empty, which comes back as
// "".
std::string ValueOf(CVqConfigFile& file, const char* name)
{
    char* value = nullptr;
    return file.GetAttribute(name, &value) ? std::string(value) : std::string("<missing>");
}

/* Reads one attribute through a read copy. */
std::string ReadAttribute(CVqConfigFileManager* manager, const char* name)
{
    CVqConfigFile* file = manager->GetConfigFile(false);
    if (file == nullptr)
        return "<no file>";
    // The value is copied into a string before the release, so nothing points into the parsed file
    // once it has gone back to the manager.
    std::string value = ValueOf(*file, name);
    manager->ReleaseConfigFile(&file, false);
    return value;
}

/* Tries a classic fcntl lock on the first byte without waiting, as another
   process (an older agent, say) would: true when it was granted. */
bool ClassicLockGranted(const std::string& path, short type)
{
    // The system grants a classic write lock only on a descriptor open for writing; with O_RDONLY
    // the request would fail even on a free file.
    int fd = ::open(path.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
    if (fd < 0)
        return false;
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    // F_SETLK fails at once on a conflict. A granted lock ends with the close below, so this is a
    // probe and leaves nothing held. Classic locks of one process never conflict with each other,
    // so a probe says something about another holder only when that holder is not a classic lock
    // of the caller's own process.
    bool granted = ::fcntl(fd, F_SETLK, &lock) == 0;
    ::close(fd);
    return granted;
}

/* A test name suffix: the text with anything unprintable escaped. */
void PrintEscaped(const char* text, std::ostream* os)
{
    *os << '[';
    for (const char* p = text; *p != '\0'; ++p) {
        // The unsigned type keeps bytes from 0x80 up positive, so that c >> 4 stays a valid index
        // of 0 to 15. A space, 0x20, falls below the printable range used here and comes out as
        // \x20; a backslash is escaped too, so the output cannot be misread.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x21 && c < 0x7f && c != '\\')
            *os << *p;
        else
            *os << "\\x" << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
    }
    *os << ']';
}

/* Runs body in a forked child and returns its exit status (or -1). */
template <typename Body>
int InChild(Body body)
{
    // The child leaves through _exit, so it runs neither the exit handlers nor the rest of the
    // test program it inherited. Only the low eight bits of the result reach the parent, which
    // gets -1 if the fork fails or a signal ends the child; callers that expect 0 therefore fail
    // in those cases too.
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// One-byte signals between parent and child. It must be built before the fork so that both sides
// hold the same pipe, and the destructor closes each end that was opened.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    bool Send(char c) { return ::write(fds[1], &c, 1) == 1; }
    // Blocks until a byte arrives. End of file or an error gives 0, which matches none of the
    // letters the tests send.
    char Receive()
    {
        char c = 0;
        return ::read(fds[0], &c, 1) == 1 ? c : 0;
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Line syntax

struct LineCase {
    // One input line and what parsing it must give. A null name or value means the getter itself
    // must return null, which differs from an empty string; when parses is false the remaining
    // fields are not looked at.
    const char* line;
    bool parses;
    int type;
    const char* name;
    const char* value;
};

// GoogleTest finds this overload by the argument type. Without it a case would be shown as the raw
// bytes of the struct, which are mostly pointer values.
void PrintTo(const LineCase& c, std::ostream* os) { PrintEscaped(c.line, os); }

class ConfigLineSyntax : public ::testing::TestWithParam<LineCase> {};

TEST_P(ConfigLineSyntax, ParsesAsSpecified)
{
    const LineCase& c = GetParam();
    CVqConfigFileAttr line;
    // ParseAttr takes a writable pointer, so each case works on its own copy of the literal. For
    // the empty line &text[0] is the terminating NUL.
    std::string text = c.line;
    ASSERT_EQ(line.ParseAttr(&text[0]), c.parses) << c.line;
    if (!c.parses)
        return;
    EXPECT_EQ(line.GetLineType(), c.type);
    if (c.name == nullptr) {
        EXPECT_EQ(line.GetName(), nullptr);
    } else {
        EXPECT_STREQ(line.GetName(), c.name);
    }
    if (c.value == nullptr) {
        EXPECT_EQ(line.GetValue(), nullptr);
    } else {
        EXPECT_STREQ(line.GetValue(), c.value);
    }
}

// The two refused texts hold nothing but blanks, equals signs and quotes, so there is no name to
// find; a line that is empty or all blanks is a valid blank line instead. Blanks around a value
// are trimmed even inside quotes, and text after the closing quote is ignored.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConfigLineSyntax,
    ::testing::Values(
        LineCase{"hostname=\"host1\"", true, VQ_CONFIG_LINE_ATTRIBUTE, "hostname", "host1"},
        LineCase{"sharedsecret=abc", true, VQ_CONFIG_LINE_ATTRIBUTE, "sharedsecret", "abc"},
        LineCase{"  # a comment  ", true, VQ_CONFIG_LINE_COMMENT, nullptr, "# a comment"},
        LineCase{" \t ", true, VQ_CONFIG_LINE_BLANK, nullptr, nullptr},
        LineCase{"", true, VQ_CONFIG_LINE_BLANK, nullptr, nullptr},
        // A blank ends the name, and the value then starts at the "=".
        LineCase{"name = \"x\"", true, VQ_CONFIG_LINE_ATTRIBUTE, "name", "="},
        LineCase{"name", true, VQ_CONFIG_LINE_ATTRIBUTE, "name", ""},
        LineCase{"name=", true, VQ_CONFIG_LINE_ATTRIBUTE, "name", ""},
        LineCase{"name=\"\"", true, VQ_CONFIG_LINE_ATTRIBUTE, "name", ""},
        LineCase{"name=\"unterminated", true, VQ_CONFIG_LINE_ATTRIBUTE, "name", "unterminated"},
        LineCase{"name=\"  padded value \"", true, VQ_CONFIG_LINE_ATTRIBUTE, "name",
                 "padded value"},
        LineCase{"name=\"a\" trailing", true, VQ_CONFIG_LINE_ATTRIBUTE, "name", "a"},
        LineCase{"  =\"name\"=\"v\"", true, VQ_CONFIG_LINE_ATTRIBUTE, "name", "="},
        LineCase{"crlf=\"v\"\r", true, VQ_CONFIG_LINE_ATTRIBUTE, "crlf", "v"},
        LineCase{"=", false, 0, nullptr, nullptr},
        LineCase{" = \"\" = ", false, 0, nullptr, nullptr}));

TEST(ConfigFileParse, KeepsLinesInOrderAndFindsNamesWithoutCase)
{
    const std::string text =
        "hostname=\"host1\"\n# comment\n\nsharedsecret=abc\nHostName=\"second\"";
    CVqConfigFile file;
    ASSERT_TRUE(file.ParseText(text.data(), text.size()));
    ASSERT_EQ(file.GetLineCount(), 5);
    EXPECT_EQ(file.GetLine(1)->GetLineType(), VQ_CONFIG_LINE_COMMENT);
    EXPECT_EQ(file.GetLine(2)->GetLineType(), VQ_CONFIG_LINE_BLANK);
    // With a name present twice, lookup returns the first line, so "second" is not seen here. The
    // cursor below visits both lines and reports each name in its own spelling.
    EXPECT_EQ(ValueOf(file, "HOSTNAME"), "host1");
    EXPECT_EQ(ValueOf(file, "sharedSecret"), "abc");
    EXPECT_EQ(file.FindAttribute(""), nullptr);
    EXPECT_EQ(file.FindAttribute(nullptr), nullptr);

    char* name = nullptr;
    char* value = nullptr;
    std::string seen;
    while (file.GetNextAttribute(&name, &value))
        seen += std::string(name) + "=" + value + ";";
    EXPECT_EQ(seen, "hostname=host1;sharedsecret=abc;HostName=second;");
    // The cursor stays at the end after the last attribute, and only a reset takes it back to the
    // first.
    EXPECT_FALSE(file.GetNextAttribute(&name, nullptr));
    file.ResetAttributeCursor();
    ASSERT_TRUE(file.GetNextAttribute(&name, &value));
    EXPECT_STREQ(name, "hostname");
}

// A newline ends a line rather than separating two: "a\n" is one line, while "a\n\n" is "a"
// followed by an empty one. A carriage return stays part of its line.
TEST(ConfigFileParse, LinesEndAtNewlinesAndAFinalNewlineAddsNone)
{
    struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\n\n", {"a", ""}},
        {"\nb", {"", "b"}},
        {"a\r\nb\n", {"a\r", "b"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> seen;
        // GetNextLine keeps its place in position between calls, so it must start at 0 for each
        // text. The line is given as pointer and length because it lies inside the text, with no
        // NUL after it.
        std::size_t position = 0;
        const char* line = nullptr;
        std::size_t length = 0;
        while (CVqConfigFile::GetNextLine(c.text.data(), c.text.size(), position, line, length))
            seen.emplace_back(line, length);
        EXPECT_EQ(seen, c.lines) << c.text;
    }
}

TEST(ConfigFileParse, RefusesAFileWithANamelessLineOrNulByte)
{
    CVqConfigFile file;
    const std::string nameless = "a=\"1\"\n=\nb=\"2\"\n";
    EXPECT_FALSE(file.ParseText(nameless.data(), nameless.size()));
    // A refusal drops everything: the valid a="1" before the bad line is not kept either.
    EXPECT_EQ(file.GetLineCount(), 0);
    // The explicit length is needed because the NUL would otherwise cut the string short: six
    // bytes for the first line, then the NUL, b and the newline make nine.
    const std::string binary("a=\"1\"\n\0b\n", 9);
    EXPECT_FALSE(file.ParseText(binary.data(), binary.size()));
    EXPECT_EQ(file.GetLineCount(), 0);
    EXPECT_TRUE(file.ParseText("", 0));
    EXPECT_EQ(file.GetLineCount(), 0);
}

// Names with blanks, quotes, equals signs or a leading # would not read back as the same name. A
// quote inside a value would end it early, and a newline would start a second line, so a single
// value could add an attribute of its own.
TEST(ConfigFileEdit, RefusesNamesAndValuesTheFileCannotCarry)
{
    CVqConfigFile file;
    EXPECT_FALSE(file.SetAttribute(nullptr, "v"));
    EXPECT_FALSE(file.SetAttribute("", "v"));
    EXPECT_FALSE(file.SetAttribute("name", nullptr));
    EXPECT_FALSE(file.SetAttribute("na me", "v"));
    EXPECT_FALSE(file.SetAttribute("na=me", "v"));
    EXPECT_FALSE(file.SetAttribute("na\"me", "v"));
    EXPECT_FALSE(file.SetAttribute("#name", "v"));
    EXPECT_FALSE(file.SetAttribute("name", "a\"b"));
    EXPECT_FALSE(file.SetAttribute("name", "a\nevil=\"1\""));
    EXPECT_EQ(file.GetLineCount(), 0);

    ASSERT_TRUE(file.SetAttribute("name", "  v  "));
    EXPECT_EQ(ValueOf(file, "NAME"), "v");
    // The name matches without regard to case, so this empties the existing line instead of adding
    // one, and the count below stays at 1.
    ASSERT_TRUE(file.SetAttribute("NAME", ""));
    EXPECT_EQ(ValueOf(file, "name"), "");
    EXPECT_EQ(file.GetLineCount(), 1);
    EXPECT_TRUE(file.DeleteAttribute("Name"));
    EXPECT_FALSE(file.DeleteAttribute("name"));

    CVqConfigFileAttr line;
    EXPECT_TRUE(line.SetAttrName("first"));
    // A line takes its name once; a second name is refused.
    EXPECT_FALSE(line.SetAttrName("second"));
}

// ---------------------------------------------------------------------------
// Rewrite

class ConfigFileRewrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The file has to exist before the lookup, since a missing path yields no manager.
        path = dir.file("VqHost.conf");
        // Several of these lines would change if they were written again from their parsed form.
        // The spaced line, for example, parses to the value "=", so writing it from name and value
        // would lose the hand-edited text. The unquoted value, the indentation, the stray carriage
        // return and the missing quote would be lost in the same way.
        original = "# Host configuration\n"
                   "hostname=\"host1\"\n"
                   "   # indented comment   \n"
                   "  \t \n"
                   "\n"
                   "sharedsecret=abc\n"
                   "spaced = \"hand edited\"\n"
                   "broken=\"never closed\r\n"
                   "long=\"" + std::string(5000, 'x') + "\"\n"
                   "last=\"1\"\n";
        WriteText(path, original);
        manager = getConfigFileManager(path.c_str());
        ASSERT_NE(manager, nullptr);
    }

    VqTempDir dir;
    std::string path;
    std::string original;
    CVqConfigFileManager* manager = nullptr;
};

TEST_F(ConfigFileRewrite, KeepsUntouchedLinesByteForByteAndAppendsNewOnes)
{
    CVqConfigFile* file = manager->GetConfigFile(true);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ValueOf(*file, "long"), std::string(5000, 'x'));
    EXPECT_EQ(ValueOf(*file, "broken"), "never closed");
    ASSERT_TRUE(file->SetAttribute("sharedsecrettime", "100"));
    // Setting a value a line already holds is no change either.
    ASSERT_TRUE(file->SetAttribute("HOSTNAME", "host1"));
    ASSERT_TRUE(manager->ReleaseConfigFile(&file, true));
    EXPECT_EQ(file, nullptr);
    // The new attribute goes after the last line, in quoted form.
    EXPECT_EQ(VqTempDir::read(path), original + "sharedsecrettime=\"100\"\n");
}

TEST_F(ConfigFileRewrite, RewritesOnlyChangedLinesAndLeavesDeletedOnesOut)
{
    CVqConfigFile* file = manager->GetConfigFile(true);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->SetAttribute("sharedsecret", "new"));
    ASSERT_TRUE(file->DeleteAttribute("hostname"));
    char* name = nullptr;
    char* value = nullptr;
    // The cursor passes over the deleted hostname line, so the first attribute it reports is
    // sharedsecret.
    ASSERT_TRUE(file->GetNextAttribute(&name, &value));
    EXPECT_STREQ(name, "sharedsecret");
    ASSERT_TRUE(manager->ReleaseConfigFile(&file, true));

    std::string expected = original;
    // Both replaced lines are 17 bytes long with their newline: 8 + 1 + 7 + 1 for hostname="host1"
    // and 12 + 1 + 3 + 1 for sharedsecret=abc. The changed line comes back with quotes although
    // the old one had none.
    expected.replace(expected.find("hostname=\"host1\"\n"), 17, "");
    expected.replace(expected.find("sharedsecret=abc\n"), 17, "sharedsecret=\"new\"\n");
    EXPECT_EQ(VqTempDir::read(path), expected);
}

TEST_F(ConfigFileRewrite, ReleaseWithoutSaveLeavesTheFileAlone)
{
    CVqConfigFile* file = manager->GetConfigFile(true);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->SetAttribute("sharedsecret", "new"));
    ASSERT_TRUE(manager->ReleaseConfigFile(&file, false));
    EXPECT_EQ(VqTempDir::read(path), original);

    CVqConfigFile* read = manager->GetConfigFile(false);
    ASSERT_NE(read, nullptr);
    // A read copy cannot be written back.
    EXPECT_FALSE(manager->WriteFile(read));
    // Asking to save a read copy still counts as a successful release, but nothing is written. It
    // also clears the pointer, so the second release below has nothing to give back and fails.
    EXPECT_TRUE(manager->ReleaseConfigFile(&read, true));
    EXPECT_EQ(VqTempDir::read(path), original);
    EXPECT_FALSE(manager->ReleaseConfigFile(&read, false));
    EXPECT_FALSE(manager->ReleaseConfigFile(nullptr, false));
}

TEST_F(ConfigFileRewrite, FilesTheReaderRefusesAreNeverRewritten)
{
    const std::string nameless = "a=\"1\"\n=\n";
    WriteText(path, nameless);
    EXPECT_EQ(manager->GetConfigFile(true), nullptr);
    // The length counts the six bytes of the first line and five more, with the NUL among them.
    const std::string binary("a=\"1\"\n\x01\x02\0\x03\n", 11);
    WriteText(path, binary);
    EXPECT_EQ(manager->GetConfigFile(true), nullptr);
    EXPECT_EQ(VqTempDir::read(path), binary);

    // Too large to be a host configuration file.
    WriteText(path, std::string(CVqConfigFile::kMaxFileSize + 1, '#'));
    // The content is a single line of # signs, which would parse as a comment, so the size alone,
    // one byte over the limit, is the reason for the refusal.
    EXPECT_EQ(manager->GetConfigFile(false), nullptr);

    // A failed parse leaves the file unlocked for the next caller.
    WriteText(path, original);
    // A lock left behind by one of the refused calls would make this one fail at once, because a
    // thread cannot lock the same manager twice.
    EXPECT_EQ(ReadAttribute(manager, "last"), "1");
}

// ---------------------------------------------------------------------------
// File identity

struct PathCase {
    const char* path;
    const char* canonical; /* null: refused */
};

void PrintTo(const PathCase& c, std::ostream* os) { PrintEscaped(c.path, os); }

class CanonicalPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(CanonicalPath, FoldsOrRefuses)
{
    const PathCase& c = GetParam();
    CVqCanonicalFileInfo info;
    ASSERT_EQ(info.CanonicalizeName(c.path), c.canonical != nullptr) << c.path;
    if (c.canonical != nullptr) {
        EXPECT_STREQ(info.GetPathname(), c.canonical);
    }
}

// Folding works on the text alone, as none of these paths is created here. In "  /a/b/../c/  " the
// outer blanks and the last slash go, and ".." removes b, which leaves /a/c. A ".." above the root
// is refused instead of staying at the root, while "..." is an ordinary name.
INSTANTIATE_TEST_SUITE_P(
    Paths, CanonicalPath,
    ::testing::Values(PathCase{"/etc/./agent//VqHost.conf", "/etc/agent/VqHost.conf"},
                      PathCase{"  /a/b/../c/  ", "/a/c"},
                      PathCase{"///", "/"},
                      PathCase{"/a/..", "/"},
                      PathCase{"/..", nullptr},
                      PathCase{"/a/../../b", nullptr},
                      PathCase{"   ", nullptr},
                      PathCase{"/a/.../b", "/a/.../b"}));

TEST(CanonicalPathLimits, RefusesLongPathsAndMakesRelativeOnesAbsolute)
{
    CVqCanonicalFileInfo info;
    EXPECT_FALSE(info.CanonicalizeName(nullptr));
    // With the slash this path has 1024 characters and is refused; the next has 1022 and is
    // accepted.
    EXPECT_FALSE(info.CanonicalizeName(("/" + std::string(1023, 'a')).c_str()));
    EXPECT_TRUE(info.CanonicalizeName(("/" + std::string(1021, 'a')).c_str()));

    char cwd[1024];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_TRUE(info.CanonicalizeName("./sub/../VqHost.conf"));
    // When the current directory is the root, its slash must not be added to the one before the
    // file name.
    EXPECT_EQ(std::string(info.GetPathname()),
              (std::string(cwd) == "/" ? "" : std::string(cwd)) + "/VqHost.conf");
    // Relative to the current directory the result would not fit: refused,
    // never cut down to some other path.
    EXPECT_FALSE(info.CanonicalizeName(std::string(1020, 'b').c_str()));
}

TEST(ConfigFileManagerLookup, OneManagerForEveryNameOfAFile)
{
    VqTempDir dir;
    const std::string path = dir.file("VqHost.conf");
    WriteText(path, "a=\"1\"\n");
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
    // A hard link shares the file but no path text with the first name, so the lookup has to
    // compare the identity of the file and not only the folded path.
    ASSERT_EQ(::link(path.c_str(), dir.file("hard.conf").c_str()), 0);
    ASSERT_EQ(::symlink(path.c_str(), dir.file("sub/link.conf").c_str()), 0);

    CVqConfigFileManager* manager = getConfigFileManager(path.c_str());
    ASSERT_NE(manager, nullptr);
    // The manager reports the path it was first found by; the lookups through other names below
    // return the same object.
    EXPECT_STREQ(manager->GetPathname(), path.c_str());
    EXPECT_EQ(getConfigFileManager((dir.path() + "/./sub/..//VqHost.conf").c_str()), manager);
    EXPECT_EQ(getConfigFileManager(dir.file("hard.conf").c_str()), manager);
    EXPECT_EQ(getConfigFileManager(dir.file("sub/link.conf").c_str()), manager);

    WriteText(dir.file("other.conf"), "b=\"2\"\n");
    CVqConfigFileManager* other = getConfigFileManager(dir.file("other.conf").c_str());
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, manager);
    EXPECT_EQ(ReadAttribute(other, "b"), "2");

    EXPECT_EQ(getConfigFileManager(nullptr), nullptr);
    EXPECT_EQ(getConfigFileManager(""), nullptr);
    EXPECT_EQ(getConfigFileManager(dir.file("missing.conf").c_str()), nullptr);
    EXPECT_EQ(getConfigFileManager(("/" + std::string(1100, 'c')).c_str()), nullptr);

    // A directory has an identity but is no file to parse.
    CVqConfigFileManager* directory = getConfigFileManager(dir.path().c_str());
    ASSERT_NE(directory, nullptr);
    EXPECT_EQ(directory->GetConfigFile(false), nullptr);

    CVqCanonicalFileInfo info;
    ASSERT_TRUE(info.Init(path.c_str()));
    // A manager takes its identity once, so a second InitManager fails even with valid information
    // about the same file.
    EXPECT_FALSE(manager->InitManager(info));
    // Never initialised, so it names no file. The fresh manager refuses it and, still without an
    // identity, has no path and hands out no parsed file.
    CVqCanonicalFileInfo invalid;
    CVqConfigFileManager fresh;
    EXPECT_EQ(fresh.GetPathname(), nullptr);
    EXPECT_FALSE(fresh.InitManager(invalid));
    EXPECT_EQ(fresh.GetConfigFile(false), nullptr);
}

// ---------------------------------------------------------------------------
// Locking between threads

TEST(ConfigFileLocking, NestedLockFailsAtOnceAndOtherThreadsWait)
{
    VqTempDir dir;
    const std::string path = dir.file("VqHost.conf");
    WriteText(path, "k=\"before\"\n");
    CVqConfigFileManager* manager = getConfigFileManager(path.c_str());
    ASSERT_NE(manager, nullptr);

    CVqConfigFile* file = manager->GetConfigFile(true);
    ASSERT_NE(file, nullptr);
    // The thread already holds the lock for writing. Waiting here would never end, as only this
    // thread can release it, so each further request must fail at once, for reading too.
    EXPECT_EQ(manager->GetConfigFile(true), nullptr);
    EXPECT_EQ(manager->GetConfigFile(false), nullptr);
    EXPECT_FALSE(manager->Lock(false));

    std::atomic<bool> tried{false};
    std::atomic<bool> done{false};
    std::string seen;
    bool foreignRelease = true;
    bool foreignUnlock = true;
    // The other thread gets its own copy of the pointer, so its attempt cannot clear the one this
    // thread still needs.
    CVqConfigFile* handedOver = file;
    std::thread other([&] {
        // Only the thread that took the lock may give it back. Both attempts come before tried is
        // set, so they are over by the time the main thread looks at done; the read after them is
        // the step that has to wait.
        foreignRelease = manager->ReleaseConfigFile(&handedOver, true);
        foreignUnlock = manager->Unlock();
        tried = true;
        seen = ReadAttribute(manager, "k");
        done = true;
    });
    while (!tried.load())
        std::this_thread::yield();
    // Gives the other thread time to reach the lock. If done were set by then, the read would have
    // got past a lock held for writing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->SetAttribute("k", "after"));
    ASSERT_TRUE(manager->ReleaseConfigFile(&file, true));
    other.join();
    // These plain variables are written by the other thread, so they are read only after the join.
    EXPECT_FALSE(foreignRelease);
    EXPECT_NE(handedOver, nullptr);
    EXPECT_FALSE(foreignUnlock);
    EXPECT_EQ(seen, "after");
}

// ---------------------------------------------------------------------------
// Locking between processes

TEST(ConfigFileLocking, ReaderWaitsForAnotherProcessesWriter)
{
    // Each side looks up its manager for this path after the fork, so the two have only the lock
    // on the file in common.
    VqTempDir dir;
    const std::string path = dir.file("VqHost.conf");
    WriteText(path, "k=\"before\"\n");
    Pipe locked;
    Pipe release;

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        CVqConfigFileManager* manager = getConfigFileManager(path.c_str());
        CVqConfigFile* file = manager != nullptr ? manager->GetConfigFile(true) : nullptr;
        if (file == nullptr)
            ::_exit(2);
        // Sent once the lock is held, so the parent's checks cannot run too early. The different
        // exit codes tell which step failed in the child.
        locked.Send('L');
        if (release.Receive() != 'R')
            ::_exit(3);
        bool ok = file->SetAttribute("k", "child") && manager->ReleaseConfigFile(&file, true);
        ::_exit(ok ? 0 : 4);
    }

    ASSERT_EQ(locked.Receive(), 'L');
    EXPECT_FALSE(ClassicLockGranted(path, F_RDLCK));
    CVqConfigFileManager* manager = getConfigFileManager(path.c_str());
    ASSERT_NE(manager, nullptr);
    std::atomic<bool> done{false};
    std::string seen;
    std::thread reader([&] {
        seen = ReadAttribute(manager, "k");
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The reader must still be waiting here, because the child does not write until it receives R.
    // It then has to see the child's value, not the one from before the wait.
    EXPECT_FALSE(done.load());
    release.Send('R');
    reader.join();
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(seen, "child");
}

TEST(ConfigFileLocking, AnotherProcessesReaderWaitsForTheWriter)
{
    VqTempDir dir;
    const std::string path = dir.file("VqHost.conf");
    WriteText(path, "k=\"before\"\n");
    CVqConfigFileManager* manager = getConfigFileManager(path.c_str());
    ASSERT_NE(manager, nullptr);
    // The lock is taken before the fork, so the child's first probe cannot come ahead of it.
    CVqConfigFile* file = manager->GetConfigFile(true);
    ASSERT_NE(file, nullptr);
    Pipe tried;

    // The child takes a classic shared lock, as an older agent would.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (ClassicLockGranted(path, F_RDLCK))
            ::_exit(2);
        tried.Send('T');
        // This descriptor is normally opened before the parent saves. If the save put a new file
        // under the same name, it would still read the old text, so the case expects the contents
        // to be rewritten in place.
        int fd = ::open(path.c_str(), O_RDONLY);
        struct flock lock = {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 1;
        // F_SETLKW sleeps until the parent's release, so the read that follows sees the finished
        // text and not part of it.
        if (fd < 0 || ::fcntl(fd, F_SETLKW, &lock) != 0)
            ::_exit(3);
        // Reading one byte less than the array holds leaves a zero at the end for strstr.
        char text[64] = {0};
        ssize_t n = ::read(fd, text, sizeof text - 1);
        ::_exit(n > 0 && std::strstr(text, "parent") != nullptr ? 0 : 4);
    }

    ASSERT_EQ(tried.Receive(), 'T');
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(file->SetAttribute("k", "parent"));
    ASSERT_TRUE(manager->ReleaseConfigFile(&file, true));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A process loses its classic fcntl locks on a file as soon as it closes any descriptor of that
// file, so a lock of that kind would not pass this case.
TEST(ConfigFileLocking, ClosingAnotherDescriptorOfTheFileKeepsTheLock)
{
    VqTempDir dir;
    const std::string path = dir.file("VqHost.conf");
    WriteText(path, "k=\"v\"\n");
    CVqConfigFileManager* manager = getConfigFileManager(path.c_str());
    ASSERT_NE(manager, nullptr);
    CVqConfigFile* file = manager->GetConfigFile(true);
    ASSERT_NE(file, nullptr);

    // Something else in the process reads the file and closes it again.
    EXPECT_EQ(VqTempDir::read(path), "k=\"v\"\n");
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::close(fd);

    // The probe runs in a child so that it is made by another process. The result is turned round
    // between the two checks: here 0 means the lock was refused, after the release 0 means it was
    // granted.
    EXPECT_EQ(InChild([&] { return ClassicLockGranted(path, F_RDLCK) ? 1 : 0; }), 0);
    ASSERT_TRUE(manager->ReleaseConfigFile(&file, false));
    EXPECT_EQ(InChild([&] { return ClassicLockGranted(path, F_WRLCK) ? 0 : 1; }), 0);
}

TEST(ConfigFileLocking, ReadCopiesShareTheLockAndComeBackUnlocked)
{
    VqTempDir dir;
    const std::string path = dir.file("VqHost.conf");
    WriteText(path, "k=\"v\"\n");
    CVqConfigFileManager* manager = getConfigFileManager(path.c_str());
    ASSERT_NE(manager, nullptr);

    CVqConfigFile* first = manager->GetConfigFile(false);
    // The same thread takes a second copy while holding the first. That works only because the
    // lock is dropped once a read copy has been parsed.
    CVqConfigFile* second = manager->GetConfigFile(false);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(first->IsOpenedForWrite());
    EXPECT_EQ(first->GetOwner(), manager);
    // Nothing stays locked while read copies are held.
    EXPECT_EQ(InChild([&] { return ClassicLockGranted(path, F_WRLCK) ? 0 : 1; }), 0);
    EXPECT_TRUE(manager->ReleaseConfigFile(&first, false));
    EXPECT_TRUE(manager->ReleaseConfigFile(&second, false));

    // A parsed file of another manager is not taken back.
    WriteText(dir.file("other.conf"), "x=\"1\"\n");
    CVqConfigFileManager* other = getConfigFileManager(dir.file("other.conf").c_str());
    ASSERT_NE(other, nullptr);
    // Opened for writing, so the refusals below come from the owner and not from a read-only copy.
    // A refused release leaves the pointer set, and the right manager can still take the file
    // back.
    CVqConfigFile* foreign = other->GetConfigFile(true);
    ASSERT_NE(foreign, nullptr);
    EXPECT_FALSE(manager->ReleaseConfigFile(&foreign, true));
    EXPECT_FALSE(manager->WriteFile(foreign));
    EXPECT_TRUE(other->ReleaseConfigFile(&foreign, false));
}

TEST(ConfigFileLocking, AFifoIsRefusedWithoutWaitingForAWriter)
{
    VqTempDir dir;
    const std::string path = dir.file("VqHost.conf");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    ::alarm(5); // a reader blocked on the FIFO fails the case
    // The lookup succeeds as it does for a directory, since it needs only an identity. The refusal
    // comes when the contents are asked for; a plain open of a FIFO for reading would sleep until
    // a writer appeared.
    CVqConfigFileManager* manager = getConfigFileManager(path.c_str());
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->GetConfigFile(false), nullptr);
    EXPECT_EQ(manager->GetConfigFile(true), nullptr);
    char secret[CVqConfigFileManager::kSecretBufferSize];
    long time = 0;
    EXPECT_FALSE(manager->GetSharedSecret(secret, time));
    // Refused, not locked: the manager is usable again at once.
    EXPECT_FALSE(manager->Lock(false));
}
