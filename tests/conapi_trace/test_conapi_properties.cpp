/*
 * Checks how VqProperties turns a text file into name and value pairs. LoadedFile writes the given
 * bytes to a temporary file and loads it, and All walks the names by index, so that a test can
 * compare the whole contents. The tests cover how a line is split and trimmed, which duplicate
 * wins, the line length limit, files that cannot be loaded and the trimming function by itself.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "VqProperties.h"
#include "VqTempDir.h"

namespace {

using DarvUtil::VqProperties;

// The index runs until getPropertyNameAt returns null, so the list keeps the order in which the
// properties are numbered.
std::vector<std::pair<std::string, std::string>> All(const VqProperties& properties)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; const char* name = properties.getPropertyNameAt(i); ++i)
        out.emplace_back(name, properties.getProperty(name));
    return out;
}

struct LoadedFile {
    explicit LoadedFile(const std::string& text)
    {
        // The unnamed stream is destroyed at the end of this statement, which writes out and
        // closes the file before load opens it. Binary mode keeps the bytes as given.
        std::ofstream(dir.file("p.conf"), std::ios::binary) << text;
        loaded = properties.load(dir.file("p.conf").c_str());
    }
    VqTempDir dir;
    VqProperties properties;
    bool loaded = false;
};

TEST(ConApiProperties, LinesGiveTrimmedNamesAndValuesOrIgnored)
{
    struct Case {
        const char* line;
        const char* name; /* null: the line gives no property */
        const char* value;
    };
    // The first '=' splits the line, so "a=b=c" gives "b=c", and '#' starts no comment. A value
    // that is empty after trimming gives no property. The split literal keeps the c of "ctl" out
    // of the hex escape.
    const Case cases[] = {
        {"  name  =  value  ", "name", "value"},
        {"\tkey\t=\tv w\r", "key", "v w"},
        {"a=b=c", "a", "b=c"},
        {"# comment = with equals", "# comment", "with equals"},
        {"dotted.name.key=1", "dotted.name.key", "1"},
        {"no equals sign", nullptr, nullptr},
        {"empty.value=", nullptr, nullptr},
        {"blank.value =  \t ", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"\x01\x1f"
         "ctl=\x02x\x7f",
         "ctl", "x\x7f"},
    };
    for (const Case& c : cases) {
        LoadedFile file(std::string(c.line) + "\n");
        ASSERT_TRUE(file.loaded);
        const auto all = All(file.properties);
        if (!c.name) {
            EXPECT_TRUE(all.empty()) << c.line;
            continue;
        }
        ASSERT_EQ(1u, all.size()) << c.line;
        EXPECT_EQ(c.name, all[0].first) << c.line;
        EXPECT_EQ(c.value, all[0].second) << c.line;
    }
}

TEST(ConApiProperties, FirstLineOfANameWinsAndNamesRunInByteOrder)
{
    // By byte value 'B' is 0x42, '_' 0x5F and 'a' 0x61, which gives the order below. The second b
    // is ignored, and the last line counts without a line feed.
    LoadedFile file("b=1\nB=2\na=3\n_=4\nb=5\nlast line without feed=6");
    ASSERT_TRUE(file.loaded);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"B", "2"}, {"_", "4"}, {"a", "3"}, {"b", "1"}, {"last line without feed", "6"}};
    EXPECT_EQ(expected, All(file.properties));
    EXPECT_EQ(nullptr, file.properties.getPropertyNameAt(5));
    EXPECT_EQ(nullptr, file.properties.getPropertyNameAt(-1));
    EXPECT_STREQ("1", file.properties.getProperty("b"));
    EXPECT_EQ(nullptr, file.properties.getProperty("c"));
    EXPECT_EQ(nullptr, file.properties.getProperty(nullptr));
    EXPECT_STREQ("fallback", file.properties.getProperty("c", "fallback"));
    EXPECT_STREQ("3", file.properties.getProperty("a", "fallback"));
}

TEST(ConApiProperties, LinesPastTheLimitAreSkippedWhole)
{
    // The three characters of "k1=" bring this line to exactly MAX_LINE; the next one is three
    // longer.
    const std::string atLimit = "k1=" + std::string(VqProperties::MAX_LINE - 3, 'v');
    const std::string pastLimit = "k2=" + std::string(VqProperties::MAX_LINE - 3, 'v') + "x=y";
    LoadedFile file(atLimit + "\n" + pastLimit + "\nk3=after\n");
    ASSERT_TRUE(file.loaded);
    ASSERT_NE(nullptr, file.properties.getProperty("k1"));
    EXPECT_EQ(size_t(VqProperties::MAX_LINE - 3),
              std::string(file.properties.getProperty("k1")).size());
    EXPECT_EQ(nullptr, file.properties.getProperty("k2"));
    // This is the name that the text after "k2=" would give if it were read as a line of its own.
    EXPECT_EQ(nullptr, file.properties.getProperty(
                           (std::string(VqProperties::MAX_LINE - 3, 'v') + "x").c_str()));
    EXPECT_STREQ("after", file.properties.getProperty("k3"));
}

TEST(ConApiProperties, MissingFileIsRefused)
{
    VqTempDir dir;
    VqProperties properties;
    EXPECT_FALSE(properties.load(dir.file("absent.conf").c_str()));
    EXPECT_FALSE(properties.load(nullptr));
    EXPECT_EQ(nullptr, properties.getPropertyNameAt(0));
}

TEST(ConApiProperties, TrimRemovesControlsAndBlanksOnlyAtTheEnds)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {" \t\r\n ", ""},
        {"  a b  ", "a b"},
        {"\x01x\x1f", "x"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"}, /* bytes above 127 stay */
    };
    for (const auto& c : cases) {
        std::string text = c.first;
        // trim writes into its argument, so it gets a writable copy. The same pointer must come
        // back, so leading blanks go by moving the text to the front.
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        EXPECT_EQ(buffer.data(), VqProperties::trim(buffer.data()));
        EXPECT_STREQ(c.second, buffer.data());
    }
    EXPECT_EQ(nullptr, VqProperties::trim(nullptr));
}

} // namespace
