/*
 * Checks the text layer of single sign-on tokens, where a token is a run of name=value items that
 * each end in a TAB. SetCookieValue and AppendIdValue build such texts, and GetValue reads one
 * item back out. SetSSOAttr turns a decoded value into an attribute entry. The cases share no
 * state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "VqSSOTokenText.h"

namespace {

std::string value(const std::string& text, const char* name, std::size_t size = kSSOTextSize)
{
    // The 'x' filling makes a missing terminator visible, since the result would then run on into
    // the filling.
    std::string out(size, 'x');
    if (!GetValue(text.c_str(), name, &out[0], size))
        return "<none>";
    return out.c_str();
}

TEST(SSOTokenText, ItemsMatchOnlyAtTheirStart)
{
    struct Case {
        const char* text;
        const char* name;
        const char* expected;
    } cases[] = {
        {"1a=2b\tVER=401\tNAME=alice\t", "NAME=", "alice"},
        {"NAME=alice\t", "NAME=", "alice"},    // at the text's start
        {"1a=2b\tNAME=\tDN=x\t", "NAME=", ""}, // empty value
        {"1a=2b\tNAME=alice", "NAME=", ""},    // no TAB ends it
        {"1a=2b\tDN=cn=x SRVSESSIONSPEC=forged\tSPC3=real\t", "SRVSESSIONSPEC=", "<none>"},
        {"1a=2b\tNAME=SPC3=forged\tSPC3=real\t", "SPC3=", "real"}, // inside a value: skipped
        {"1a=2b\tXNAME=bob\tNAME=alice\t", "NAME=", "alice"},      // a longer name ending alike
        {"1a=2b\tDN=x\t", "NAME=", "<none>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(value(c.text, c.name), c.expected) << c.text;
    EXPECT_EQ(value("1a=2b\tNAME=abcdef\t", "NAME=", 4), "abc"); // cut to size - 1
}

TEST(SSOTokenText, AppendingRefusesTabsAndOverflow)
{
    char text[kSSOTextSize] = {};
    EXPECT_TRUE(SetCookieValue(text, "NAME=", "alice"));
    EXPECT_FALSE(SetCookieValue(text, "DN=", "x\tSRVSESSIONSPEC=forged"));
    EXPECT_STREQ(text, "NAME=alice\t");

    // The item that would make the text longer than 4,095 characters is refused.
    const std::string fill(kSSOTextSize - 1 - std::strlen(text) - 4, 'v'); // "DN=" + fill + TAB
    // "NAME=alice" and its TAB take 11 characters, so a fill of 4,080 makes 11 + 3 + 4,080 + 1 =
    // 4,095. One more "v" is refused.
    EXPECT_FALSE(SetCookieValue(text, "DN=", (fill + "v").c_str()));
    EXPECT_TRUE(SetCookieValue(text, "DN=", fill.c_str()));
    EXPECT_EQ(std::strlen(text), kSSOTextSize - 1);
    // Even an item with no name and no value needs room for its TAB.
    EXPECT_FALSE(SetCookieValue(text, "", ""));
}

TEST(SSOTokenText, CallerAttributeDefaults)
{
    char v208[] = "**10.0.0.1";
    char v210a[] = "first";
    char v210b[] = "second";
    Vq_AgentApi_Attribute_s attrs[3] = {};
    attrs[0].id = 208;
    attrs[0].value = v208;
    attrs[1].id = 210;
    attrs[1].value = v210a;
    attrs[2].id = 210;
    attrs[2].value = v210b;

    char text[kSSOTextSize] = {};
    // Attribute 210 is given twice and the first value wins.
    EXPECT_TRUE(AppendIdValue(210, "NAME=", 3, attrs, text));
    // One of the two leading stars is dropped.
    EXPECT_TRUE(AppendIdValue(208, "IPADDRESS=", 3, attrs, text));
    // Absent attributes differ by id: 218 gives an empty item, 228 gives the default "VQ", and 229
    // and 151 add nothing yet still succeed.
    EXPECT_TRUE(AppendIdValue(218, "DN=", 3, attrs, text));
    EXPECT_TRUE(AppendIdValue(228, "SSOZONE=", 3, attrs, text));
    EXPECT_TRUE(AppendIdValue(229, "TARGETH=", 3, attrs, text));
    EXPECT_TRUE(AppendIdValue(151, "AUTHDIROID=", 3, attrs, text));
    EXPECT_STREQ(text, "NAME=first\tIPADDRESS=*10.0.0.1\tDN=\tSSOZONE=VQ\t");

    // The attribute is present with a null value, so the item stays empty and the default is not
    // used.
    Vq_AgentApi_Attribute_s empty = {};
    empty.id = 228;
    char none[kSSOTextSize] = {};
    EXPECT_TRUE(AppendIdValue(228, "SSOZONE=", 1, &empty, none));
    EXPECT_STREQ(none, "SSOZONE=\t");
}

TEST(SSOTokenText, DecodedEntryCountsItsNul)
{
    Vq_AgentApi_Attribute_s entry;
    // The 0x5A filling shows that SetSSOAttr itself sets the fields checked below.
    std::memset(&entry, 0x5A, sizeof entry);
    ASSERT_TRUE(SetSSOAttr(entry, 210, "alice"));
    EXPECT_EQ(entry.id, 210);
    EXPECT_EQ(entry.number2, 0);
    EXPECT_EQ(entry.number3, 0);
    EXPECT_STREQ(entry.text, "");
    EXPECT_EQ(entry.valueLength, 6);
    EXPECT_STREQ(entry.value, "alice");
    // The value is allocated with new[] and belongs to the caller.
    delete[] entry.value;
}

} // namespace
