/*
 * Checks helpers for text formatting, trimming, the environment, files, network names and run-time
 * library loading against fixed inputs and exact results. Most formatting and trimming cases sit
 * in tables that a loop runs through one call, so a new case is usually one more row. Formatting
 * arguments are always texts, even for numeric conversions, and a small adapter turns a row into
 * the count and pointer list that the formatter takes. File tests work in a temporary directory of
 * their own, and the library test loads a companion and calls the function it exports. Each test
 * builds what it needs, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KivDynaLib.h"
#include "VqFormatTexts.h"
#include "VqPortable.h"
#include "VqTempDir.h"

namespace {

struct FormatCase {
    const char* format;
    std::vector<const char*> texts;
    const char* expected;
};

// An empty list passes a count of 0, and its data pointer may then be null.
std::string format(const FormatCase& c)
{
    return VqFormatTextsToString(c.format, static_cast<int>(c.texts.size()), c.texts.data());
}

} // namespace

TEST(FormatTexts, EveryConversionTakesTheNextText)
{
    // Since the arguments are texts, precision cuts characters: "%3.4g" turns 3.14159 into 3.14,
    // not 3.142. Zero padding goes after a sign, so "%06ld" makes -42 into -00042, but "%05s" pads
    // with blanks. A "*" takes its width from the list, "%n" takes no text and writes nothing, a
    // conversion beyond the list gives nothing, and a lone "%" at the end is kept.
    const FormatCase cases[] = {
        {"plain", {}, "plain"},
        {"%s and %s", {"a", "b"}, "a and b"},
        {"%d %ld %u %x %p", {"1", "-2", "3", "ff", "0x10"}, "1 -2 3 ff 0x10"},
        {"%3.4g|", {"3.14159"}, "3.14|"},
        {"[%5s]", {"ab"}, "[   ab]"},
        {"[%-5s]", {"ab"}, "[ab   ]"},
        {"[%.2s]", {"abcdef"}, "[ab]"},
        {"%02ld:%02ld", {"5", "42"}, "05:42"},
        {"%06ld", {"-42"}, "-00042"},
        {"%.3d", {"7"}, "007"},
        {"%05s", {"ab"}, "   ab"},
        {"%*s|", {"4", "x"}, "   x|"},
        {"%c", {"xyz"}, "x"},
        {"100%% sure", {}, "100% sure"},
        {"%s-%s", {"only"}, "only-"},
        {"%s", {nullptr}, "<null>"},
        {"%n%s", {"a"}, "a"},
        {"%lld %hhu %zu", {"1", "2", "3"}, "1 2 3"},
        {"end %", {}, "end %"},
        {"[%s:%d] [%d-%d] Starting", {"f.cpp", "12", "100", "7"}, "[f.cpp:12] [100-7] Starting"},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(format(c), c.expected) << c.format;
}

TEST(FormatTexts, BoundedOutputReportsTheFullLength)
{
    const char* texts[] = {"abcdef"};
    char out[4];
    // The result is the length of the whole text without its NUL, as with snprintf: "abcdef!" is
    // 7, though four bytes hold only "abc" and the NUL.
    EXPECT_EQ(VqFormatTexts(out, sizeof out, "%s!", 1, texts), 7u);
    EXPECT_STREQ(out, "abc");
    // With no buffer and size 0 the call only measures.
    EXPECT_EQ(VqFormatTexts(nullptr, 0, "%s!", 1, texts), 7u);
    /* A null list is never read, whatever count says. */
    EXPECT_EQ(VqFormatTextsToString("%s|%s", 5, nullptr), "|");
    std::string longText(1000, 'z');
    const char* big[] = {longText.c_str()};
    EXPECT_EQ(VqFormatTextsToString("<%s>", 1, big), "<" + longText + ">");
}

TEST(SafeFprintf, WritesTheFormattedTexts)
{
    VqTempDir dir;
    std::string path = dir.file("out.txt");
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    const char* texts[] = {"3", "x"};
    EXPECT_EQ(safe_fprintf_impl(file, "%d-%s", 2, texts), 3);
    // Closing flushes the stream; read earlier, the file could still be empty.
    std::fclose(file);
    EXPECT_EQ(VqTempDir::read(path), "3-x");
    EXPECT_EQ(safe_fprintf_impl(nullptr, "x", 0, nullptr), -1);
}

TEST(NumberAndTrim, DecimalTextAndTrimming)
{
    // The largest 64-bit value has 20 digits, and the NUL makes 21.
    char digits[24];
    EXPECT_STREQ(number2string(0, digits), "0");
    EXPECT_STREQ(number2string(18446744073709551615ull, digits), "18446744073709551615");

    struct TrimCase {
        const char* input;
        int mode;
        const char* expected;
    } cases[] = {
        {"  a b \t\r\n", VQ_TRIM_BOTH, "a b"},
        {"  a ", VQ_TRIM_LEADING, "a "},
        {"  a ", VQ_TRIM_TRAILING, "  a"},
        {" \t ", VQ_TRIM_BOTH, ""},
        {"", VQ_TRIM_BOTH, ""},
    };
    for (const TrimCase& c : cases) {
        std::string text = c.input;
        // The trim takes a writable buffer, so the literal is copied together with a NUL.
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        EXPECT_STREQ(VqUTF8Trim(buffer.data(), c.mode, 0, 0), c.expected) << '"' << c.input << '"';
    }
    EXPECT_EQ(VqUTF8Trim(nullptr, VQ_TRIM_BOTH, 0, 0), nullptr);
}

TEST(Environment, ReadSetAndCopy)
{
    ::unsetenv("VQ_TEST_ENV_VALUE");
    CVqGetEnv value("VQ_TEST_ENV_VALUE");
    EXPECT_EQ(value.c_str(), nullptr);
    EXPECT_EQ(value.dup(), nullptr);
    ASSERT_EQ(VqSetEnv("VQ_TEST_ENV_VALUE", "one"), 0);
    // The object was built while the variable was unset; set looks the name up again and returns
    // the new value.
    EXPECT_STREQ(value.set("VQ_TEST_ENV_VALUE"), "one");
    char* copy = value.dup();
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "one");
    // The copy belongs to the caller, who must release it with this function.
    freeDynamicBuffer(copy);
    EXPECT_EQ(VqSetEnv(nullptr, "x"), -1);
    EXPECT_EQ(VqSetEnv("", "x"), -1);
}

TEST(Files, CreateForWritingIsPrivateAndRefusesSymbolicLinks)
{
    VqTempDir dir;
    std::string path = dir.file("private");
    FILE* file = VqFopen(path.c_str(), "w", VQ_FOPEN_CREATE_FOR_WRITE, 0);
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    struct stat info;
    ASSERT_EQ(VqStat(path.c_str(), &info), 0);
    // Only the owner may read and write; group and others get no bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Descriptor 0 must still be open after the create and close above.
    EXPECT_NE(::fcntl(0, F_GETFD), -1);

    std::string target = dir.file("target");
    std::string link = dir.file("link");
    { std::ofstream(target) << "keep"; }
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(VqFopen(link.c_str(), "w", VQ_FOPEN_CREATE_FOR_WRITE, 0), nullptr);
    // Opening through the link with "w" would have emptied the target, so the intact text shows
    // that the refusal came before any truncation.
    EXPECT_EQ(VqTempDir::read(target), "keep");

    /* Plain mode follows the usual fopen rules. */
    FILE* reader = VqFopen(target.c_str(), "rt", 0, 0);
    ASSERT_NE(reader, nullptr);
    std::fclose(reader);
    EXPECT_EQ(VqFopen(dir.file("missing").c_str(), "r", 0, 0), nullptr);
    EXPECT_EQ(VqFopen(target.c_str(), "q", 0, 0), nullptr);

    int fd = VqOpen(target.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Close-on-exec keeps the descriptor out of programs started later.
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ::close(fd);
    EXPECT_EQ(VqUnlink(target.c_str()), 0);
    EXPECT_NE(VqStat(target.c_str(), &info), 0);
    // The result is a wait status with the exit code in its second byte: 3 arrives as 768, and 768
    // >> 8 is 3.
    EXPECT_EQ(VqSystem("exit 3") >> 8, 3);
}

TEST(Names, ResolveLoopbackBothWays)
{
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    // Numeric addresses only, so the test needs no name server.
    hints.ai_flags = AI_NUMERICHOST;
    vqaddrinfo* list = nullptr;
    ASSERT_EQ(VqGetAddrInfo("127.0.0.1", "8080", &hints, &list), 0);
    ASSERT_NE(list, nullptr);
    char host[64];
    char service[16];
    ASSERT_EQ(VqGetNameInfo(list->ai_addr, list->ai_addrlen, host, sizeof host, service, sizeof service,
                            NI_NUMERICHOST | NI_NUMERICSERV),
              0);
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_STREQ(service, "8080");
    VqFreeAddrInfo(list);
    VqFreeAddrInfo(nullptr);
    char name[256];
    EXPECT_EQ(VqGetHostName(name, sizeof name), 0);
    EXPECT_GT(std::strlen(name), 0u);
}

TEST(DynaLib, OpensACompanionByBaseName)
{
    // A base name alone, with no directory or extension.
    KivDynaLib companion("vqtestcompanion");
    ASSERT_NE(companion.m_handle, nullptr);
    using Answer = int (*)();
    auto answer = reinterpret_cast<Answer>(companion.GetFunctionAddress("VqTestCompanionAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(companion.GetFunctionAddress("NoSuchEntry"), nullptr);

    KivDynaLib absent("vqnosuchcompanion");
    EXPECT_EQ(absent.m_handle, nullptr);
    // A failed load must make lookups fail too. The name asked for does exist in the companion
    // loaded above, so a search of the whole process could wrongly find it.
    EXPECT_EQ(absent.GetFunctionAddress("VqTestCompanionAnswer"), nullptr);
}
