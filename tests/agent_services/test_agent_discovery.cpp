// What the agent-instance report finds out by itself: the agent-ID file's
// GUID line, the GUID text and the host's address list (through the
// portability stand-in's look-up answers).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "VqAgentDiscovery.h"
#include "VqAgentIdFile.h"
#include "VqTempDir.h"
#include "vqi18n_testing.h"

namespace {

// A null value stands for the row with the overlong line, whose expected text is computed in the
// test and not written in the table.
struct LineCase {
    const char* line;
    bool found;
    const char* value;
};

// The buffer starts zeroed, so a line without a GUID yields an empty string as long as
// VqGuidOfLine writes nothing, and the table can expect "" for it.
std::string GuidOf(const char* line, bool& found)
{
    char out[kVqInstanceTextMax + 1] = {};
    found = VqGuidOfLine(line, out);
    return out;
}

// Opening with "w" empties an existing file, so each call replaces the former content. The ASSERT
// needs a void function and ends this helper alone, not the calling test.
void Write(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

} // namespace

TEST(AgentIdFile, GuidLinesAsTheSplitRuleReadsThem)
{
    const std::string longValue(200, 'a');
    // The table keeps a bare pointer into this string, so it has to be a named object that lives
    // as long as the table does.
    const std::string longLine = "GUID=" + longValue;
    const LineCase cases[] = {
        {"GUID=abc\n", true, "abc"},
        {"GUID=\"abc\"\n", true, "abc"},           // quotes dropped
        {"GUID = abc\n", true, "= abc"},           // a blank ends the name
        {"  GUID=abc", true, "abc"},               // leading blanks skipped
        {"myAgentGuidKey=v1\r\n", true, "v1"},     // part of a longer name, any case
        {"guid=lower", true, "lower"},
        {"#GUID=commented", false, ""},            // '#' in the first column
        {" #GUID=x", true, "x"},                   // '#' after a blank is no comment... of the name
        {"NAME=abc", false, ""},                   // no GUID in the line
        {"GUID=", false, ""},                      // no value
        {"GUID", false, ""},                       // nothing ends the name
        {"=\"\" GUID", false, ""},                 // the value after GUID is empty
        {longLine.c_str(), true, nullptr},         // cut at 128
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        bool found = false;
        const std::string value = GuidOf(c.line, found);
        EXPECT_EQ(found, c.found);
        if (c.value)
            EXPECT_EQ(value, c.value);
        else
            EXPECT_EQ(value, longValue.substr(0, 128));
    }
}

TEST(AgentIdFile, FirstGuidLineWinsAndWritingLeavesNoLineEnd)
{
    VqTempDir dir;
    const std::string path = dir.file("agent.id");
    char guid[kVqInstanceTextMax + 1] = {};
    EXPECT_FALSE(VqReadAgentIdFile(path.c_str(), guid)) << "no file";
    // The first line is a comment and the second has no GUID in it, so the third is the first that
    // counts; its quotes are dropped and the fourth line is not considered.
    Write(path, "# GUID=old\nother=1\nGUID=\"first\"\nGUID=second\n");
    ASSERT_TRUE(VqReadAgentIdFile(path.c_str(), guid));
    EXPECT_STREQ(guid, "first");
    Write(path, "#GUID=only-commented\n");
    EXPECT_FALSE(VqReadAgentIdFile(path.c_str(), guid));

    ASSERT_TRUE(VqWriteAgentIdFile(path.c_str(), "new-guid"));
    EXPECT_EQ(VqTempDir::read(path), "GUID=new-guid");
    // The parent directory does not exist and the writer must not create it, so the call fails.
    EXPECT_FALSE(VqWriteAgentIdFile(dir.file("missing/agent.id").c_str(), "g"));
    // An ordinary open of a FIFO for reading waits until a writer appears. There is none here, so
    // a reader that opened it that way would hang the test instead of failing.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_FALSE(VqReadAgentIdFile(dir.file("fifo").c_str(), guid)) << "and does not block";
}

TEST(AgentIdFile, ALinkAtThePathIsNotFollowed)
{
    VqTempDir dir;
    const std::string target = dir.file("precious");
    Write(target, "keep me");
    // The writer has to refuse when the last part of the path is a symbolic link. Following it
    // would overwrite the target, whose content is checked below.
    ASSERT_EQ(::symlink(target.c_str(), dir.file("agent.id").c_str()), 0);
    EXPECT_FALSE(VqWriteAgentIdFile(dir.file("agent.id").c_str(), "g"));
    EXPECT_EQ(VqTempDir::read(target), "keep me");
}

TEST(AgentGuid, FormatAndMicrosecondsBound)
{
    vqi18n_testing::SetHostLookup("guidhost", {"10.1.2.3"});
    char guid[kVqGuidSize];
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const int length = CreateAgentGUID(guid);
        ASSERT_EQ(length, static_cast<int>(std::strlen(guid)));
        // 32 hex digits of the host part, then four dash-separated fields.
        unsigned a = 0, b = 0, c = 0, d = 0;
        unsigned long pid = 0, thread = 0, fraction = 0;
        unsigned long long when = 0;
        unsigned random = 0;
        char tail = 0;
        // The widths of 8 split the 32 digits, which have no separators, into four words. The
        // closing %c is there to fail: nine conversions mean that the text ends after the last
        // field, while a trailing character would make it ten.
        ASSERT_EQ(std::sscanf(guid, "%8x%8x%8x%8x-%lx-%llx-%lx-%4lx%x%c", &a, &b, &c, &d, &pid,
                              &when, &thread, &fraction, &random, &tail),
                  9)
            << guid;
        EXPECT_EQ(a, 0u);
        EXPECT_EQ(b, 0u);
        EXPECT_EQ(c, 0u);
        // Word 3 holds the IPv4 address bytes as they lie in memory.
        unsigned char bytes[4];
        std::memcpy(bytes, &d, 4);
        EXPECT_EQ(bytes[0], 10);
        EXPECT_EQ(bytes[3], 3);
        EXPECT_EQ(pid, static_cast<unsigned long>(::getpid()));
        // The bound is fffd in hexadecimal, so the field never needs more than the four digits the
        // scan allows for it.
        EXPECT_LE(fraction, 65533ul);
        seen.insert(guid);
    }
    // The GUIDs are made in quick succession and are not required to be all different, only not
    // all the same.
    EXPECT_GT(seen.size(), 1u);
}

TEST(AgentGuid, AnIpv6HostGivesAllSixteenBytes)
{
    // The host also has an IPv4 address, listed second, but the words must come from the IPv6 one.
    vqi18n_testing::SetHostLookup("guidhost6", {"2001:db8::1", "10.0.0.1"});
    char guid[kVqGuidSize];
    CreateAgentGUID(guid);
    // 2001:0db8:0000:...:0001 read as machine-order words.
    unsigned a = 0, d = 0, b = 0, c = 0;
    ASSERT_EQ(std::sscanf(guid, "%8x%8x%8x%8x", &a, &b, &c, &d), 4);
    unsigned char first[4];
    // The first word covers the address bytes 20 01 0d b8, again compared as they lie in memory
    // and not as a number.
    std::memcpy(first, &a, 4);
    EXPECT_EQ(first[0], 0x20);
    EXPECT_EQ(first[1], 0x01);
    EXPECT_EQ(first[2], 0x0d);
    EXPECT_EQ(first[3], 0xb8);
    unsigned char last[4];
    std::memcpy(last, &d, 4);
    EXPECT_EQ(last[3], 0x01);
}

TEST(AgentGuid, AFailedLookUpLeavesRandomWords)
{
    vqi18n_testing::SetHostLookup("nohost", {}, true);
    char guid[kVqGuidSize];
    CreateAgentGUID(guid);
    char again[kVqGuidSize];
    CreateAgentGUID(again);
    // Only the 32 digits of the host part are compared, since the fields after them, such as the
    // time, may differ between two calls.
    EXPECT_EQ(std::string(guid, 32), std::string(again, 32)) << "settled once for the process";
}

// When fail is set, the look-up gives no answer in spite of the addresses. The call must then
// return false, held in listed, and expected is the text that was in the buffer before.
struct AddressCase {
    const char* name;
    std::vector<std::string> addresses;
    bool fail;
    bool listed;
    std::string expected;
};

TEST(AgentAddresses, ByteWiseOrderedWithoutDuplicatesAndCut)
{
    std::vector<std::string> many;
    for (int i = 10; i < 40; ++i)
        many.push_back("192.168.100." + std::to_string(i));
    std::string cut;
    for (const std::string& a : many)
        cut += (cut.empty() ? "" : ", ") + a;
    cut = cut.substr(0, 128);
    const AddressCase cases[] = {
        {"order is byte-wise: .10 before .2",
         {"10.0.0.2", "10.0.0.10"}, false, true, "10.0.0.10, 10.0.0.2"},
        {"duplicates dropped, IPv6 in inet_ntop form",
         {"2001:db8:0:0:0:0:0:1", "10.0.0.1", "10.0.0.1"}, false, true,
         "10.0.0.1, 2001:db8::1"},
        {"a long list is cut at 128", many, false, true, cut},
        {"a failed look-up keeps the old list", {"10.0.0.1"}, true, false, "previous"},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.name);
        vqi18n_testing::SetHostLookup("addrhost", c.addresses, c.fail);
        // The old text is put in anew for each case, so a failed look-up can be seen to leave it
        // alone and a successful one to replace it.
        char list[kVqInstanceTextMax + 1] = "previous";
        EXPECT_EQ(VqHostAddressList(list), c.listed);
        EXPECT_EQ(std::string(list), c.expected);
    }
    // A host whose own name cannot be found is a separate failure from a failed address look-up,
    // and it must keep the old list too.
    vqi18n_testing::FailHostName();
    char list[kVqInstanceTextMax + 1] = "previous";
    EXPECT_FALSE(VqHostAddressList(list));
    EXPECT_STREQ(list, "previous");
    // The look-up answers are set outside this test's own objects, so they are put back for
    // whatever runs next in the process.
    vqi18n_testing::ResetHostLookup();
}

TEST(SystemVersion, SysnameAndReleaseWithoutTerminator)
{
    char out[128];
    // DisplaySystemVersion adds no terminator of its own, so the buffer must be zeroed beforehand
    // for the text to end properly.
    std::memset(out, 0, sizeof out);
    DisplaySystemVersion(out);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(std::string(out).rfind("Linux ", 0), 0u) << out;
    EXPECT_EQ(out[127], '\0');
}
