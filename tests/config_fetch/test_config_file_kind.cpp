// Vq_AgentApi_GetConfig: the file's kind decides the reader; and the line
// reader it uses on the descriptor.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostConfigTesting.h"
#include "VqConfigFetch.h"

namespace {

// Binary mode writes carriage returns and line feeds as given. The temporary stream closes at the
// end of its statement, so the text is in the file before a reader opens it.
std::string Write(const VqTempDir& dir, const std::string& name, const std::string& text)
{
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

/* Every line VqConfigReadLine gives for text, then what ended the reading:
   "end" or "too long". */
std::vector<std::string> ReadLines(const std::string& text, int size)
{
    VqTempDir dir;
    const std::string path = Write(dir, "lines", text);
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<std::string> lines;
    // Exactly size bytes, so the limit given to the reader is the real end of the memory.
    std::vector<char> buffer(static_cast<size_t>(size));
    while (VqConfigReadLine(fd, buffer.data(), size))
        lines.emplace_back(buffer.data());
    ::close(fd);
    // The reader's false result covers both the end of the file and a line that is too long, so
    // one marker stands for both.
    lines.push_back("stop");
    return lines;
}

// The two texts name different agents, textagent and hostagent, so the name in the filled record
// shows which text was read.
const char kNsapiLines[] = "defaultagentname=\"textagent\"\n"
                           "sharedsecret=\"abc\"\n"
                           "policyserver=\"texthost,1,2,3\"\n";
const char kHostLines[] = "hostname=\"hostagent\"\n"
                          "policyserver=\"hostA\"\n";

// The fill pattern makes an untouched field recognisable. The server list must be null, because
// the destructor hands it to the release function even when no reader ran.
struct ReadRecord {
    Vq_AgentApi_Init_s init;
    ReadRecord()
    {
        memset(&init, 0x5a, sizeof init);
        init.servers = nullptr;
    }
    ~ReadRecord() { Vq_AgentApi_FreeServers(init.servers); }
};

} // namespace

TEST(ConfigLineReader, LinesKeepTheirLineFeedAndDropCarriageReturns)
{
    // The size includes the line feed and the closing zero: "abcdefg" needs 7 + 1 + 1 = 9 and
    // fits, while "abcdefgh" needs 10. The line that is too long is not given in part; reading
    // stops there.
    struct Case {
        const char* what;
        std::string text;
        int size;
        std::vector<std::string> expected;
    } cases[] = {
        {"two lines", "a=1\nb=2\n", 64, {"a=1\n", "b=2\n", "stop"}},
        {"CR LF", "a=1\r\nb=2\r\n", 64, {"a=1\n", "b=2\n", "stop"}},
        {"a last line without a line feed gets one", "a=1\nlast", 64, {"a=1\n", "last\n", "stop"}},
        {"a file ending in a carriage return", "a=1\r", 64, {"a=1\n", "stop"}},
        {"an empty line", "\n\nx\n", 64, {"\n", "\n", "x\n", "stop"}},
        {"empty file", "", 64, {"stop"}},
        {"fits with its line feed", "abcdefg\n", 9, {"abcdefg\n", "stop"}},
        {"one character too long", "abcdefgh\n", 9, {"stop"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadLines(c.text, c.size), c.expected);
    }
}

TEST(ConfigFileKind, TheFilesLinesChooseTheReader)
{
    VqTempDir dir;
    const std::string hostFile = Write(dir, "VqHost.conf", kHostLines);
    // Longer than the search accepts in one line, so the host lines behind it are not seen and the
    // file goes to the text reader, which fails on it.
    const std::string longLine(1100, 'x');
    // Result and version are separate checks: -1 with 0x400 means the text reader started and
    // failed, -1 with 0 that no reader touched the record. The second row puts HostConfigFile
    // behind complete text settings and still expects 0x500, so the search may not stop at the
    // first known setting. The myHostName row holds the word inside a value, and that is enough to
    // keep the text reader from running.
    struct Case {
        const char* what;
        std::string text;
        int result;
        int64_t version; /* 0x500 the bootstrap record, 0x400 the text reader, 0 untouched */
    } cases[] = {
        {"HostConfigFile names the host file",
         "# agent file\nHostConfigFile=\"" + hostFile + "\"\n" + kNsapiLines, 0, 0x500},
        {"HostConfigFile in any case, after blanks",
         std::string(kNsapiLines) + "  hostconfigfile=\"" + hostFile + "\"\n", 0, 0x500},
        {"HostConfigFile without a value: the text reader",
         "HostConfigFile=\"\"\n" + std::string(kNsapiLines), 0, 0x400},
        {"HostConfigFile commented out", "#HostConfigFile=\"" + hostFile + "\"\n" + kNsapiLines, 0,
         0x400},
        {"the file is a host file: a HostName line", std::string("# x\n") + kHostLines, 0, 0x500},
        {"the registration-file heading", std::string("# Host Registration File\n") + kHostLines, 0,
         0x500},
        {"a HostName line with # in its first column is skipped",
         "#hostname=\"h\"\n" + std::string(kNsapiLines), 0, 0x400},
        {"HostName anywhere in a line counts, even in a value",
         "defaultagentname=\"myHostName\"\n", -1, 0},
        {"an over-long line ends the search", longLine + "\n" + kHostLines, -1, 0x400},
        {"neither", kNsapiLines, 0, 0x400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Not const, because the call takes a writable character pointer. The same file is
        // overwritten for each row.
        std::string path = Write(dir, "agent.conf", c.text);
        ReadRecord record;
        EXPECT_EQ(Vq_AgentApi_GetConfig(&record.init, nullptr, &path[0]), c.result);
        if (c.version != 0) {
            EXPECT_EQ(record.init.version, c.version);
        } else {
            // Eight bytes of 0x5a, the pattern from ReadRecord's constructor.
            EXPECT_EQ(record.init.version, 0x5a5a5a5a5a5a5a5aLL) << "no reader filled it";
        }
        // After a failure the name may still be the fill pattern, which has no closing zero to end
        // a string comparison.
        if (c.result == 0) {
            EXPECT_STREQ(record.init.agentName, c.version == 0x500 ? "hostagent" : "textagent");
        }
    }
}

TEST(ConfigFileKind, WhatCannotBeReadIsRefusedAtOnce)
{
    VqTempDir dir;
    // A plain open of a FIFO for reading waits until someone opens it for writing, and nobody does
    // here, so a blocking open would hang the test.
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string missing = dir.file("missing");
    std::string directory = dir.path();
    // The missing file cannot be opened, whereas a directory can be opened for reading but gives
    // no lines; all three must end in -1.
    for (std::string* path : {&fifo, &missing, &directory}) {
        SCOPED_TRACE(*path);
        ReadRecord record;
        EXPECT_EQ(Vq_AgentApi_GetConfig(&record.init, nullptr, &(*path)[0]), -1);
    }
    ReadRecord record;
    // An empty path is refused just like a null one.
    char empty[] = "";
    EXPECT_EQ(Vq_AgentApi_GetConfig(&record.init, nullptr, nullptr), -1);
    EXPECT_EQ(Vq_AgentApi_GetConfig(&record.init, nullptr, empty), -1);
}
