/*
 * Checks the password message writer and reader against RefPasswordMsg, an encoder that shares no
 * code with them. Writer output is compared as complete Base64 text, while the reader is given
 * both writer output and hand-built messages. Many of the malformed ones carry a matching digest,
 * so that the length and version checks are reached and not just the digest check. The write and
 * arg helpers carry most of the traffic; write starts a new message on each call, so one writer
 * can serve several.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ReferencePasswordMsg.h"
#include "VqPasswordMsg.h"

namespace {

const VqPasswordMsg_Message_t kChange = VqPasswordMsg_PasswordChange;
const VqPasswordMsg_Field_t kOld = VqPasswordMsg_OldPassword;
const VqPasswordMsg_Field_t kNew = VqPasswordMsg_NewPassword;
const VqPasswordMsg_Field_t kText = VqPasswordMsg_OptionalText;

// Builds one complete message and returns its Base64 text. A null newPw or text leaves that field
// out, while oldPw is always added. The output buffer is twice the maximum binary size, which
// leaves room for Base64 growing the data by a third.
std::string write(CVqPasswordMsgWriter& writer, const char* oldPw, const char* newPw,
                  const char* text = nullptr)
{
    writer.Start(kChange);
    EXPECT_TRUE(writer.AddParm(kOld, oldPw));
    if (newPw != nullptr) {
        EXPECT_TRUE(writer.AddParm(kNew, newPw));
    }
    if (text != nullptr) {
        EXPECT_TRUE(writer.AddParm(kText, text));
    }
    char out[VQ_PASSWORD_MSG_MAX_SIZE * 2];
    EXPECT_TRUE(writer.WriteMessage(out, sizeof out));
    return out;
}

std::string arg(CVqPasswordMsgReader& reader, VqPasswordMsg_Field_t id)
{
    char out[256] = {};
    if (!reader.GetArg(id, out, sizeof out - 1))
        return "<none>";
    return out;
}

TEST(PasswordMsg, VersionOneByteForByte)
{
    CVqPasswordMsgWriter writer(1u);
    EXPECT_EQ(writer.Version(), 1u);
    const std::string text = write(writer, "old12", "new4567");
    RefPasswordMsg ref;
    // Two 8-byte field headers plus 5 and 7 characters after the 32-byte header make 60 bytes,
    // hence 80 Base64 characters.
    ref.text(3, "old12").text(4, "new4567");
    EXPECT_EQ(ref.bytes().size(), 60u);
    EXPECT_EQ(text.size(), 80u);
    EXPECT_EQ(text, ref.textForm());
}

TEST(PasswordMsg, VersionTwoByteForByte)
{
    CVqPasswordMsgWriter writer(2u);
    EXPECT_EQ(writer.Version(), 2u);
    writer.Start(kChange);
    ASSERT_TRUE(writer.AddParm(kOld, "current"));
    ASSERT_TRUE(writer.AddParm(kNew, "next-one"));
    ASSERT_TRUE(writer.AddParm(kText, static_cast<uint32_t>(0x01020304)));
    char out[512];
    ASSERT_TRUE(writer.WriteMessage(out, sizeof out));
    RefPasswordMsg ref;
    ref.version = 2;
    // The number goes out as a four-byte field, high byte first, so the optional text field can
    // hold either characters or an integer.
    ref.text(3, "current").text(4, "next-one").number(6, 0x01020304);
    EXPECT_EQ(std::string(out), ref.textForm());

    // A second message from the same writer starts from an empty buffer.
    EXPECT_EQ(write(writer, "a", nullptr), [] {
        RefPasswordMsg r;
        r.version = 2;
        return r.text(3, "a").textForm();
    }());
}

TEST(PasswordMsg, DefaultWriterFollowsTheFipsMode)
{
    // This process runs in COMPAT mode.
    CVqPasswordMsgWriter writer;
    EXPECT_EQ(writer.Version(), 1u);
    // A version other than 1 or 2 is not an error for the writer: asking for 3 gives the version
    // this mode would choose by default.
    CVqPasswordMsgWriter three(3u);
    EXPECT_EQ(three.Version(), 1u);
}

TEST(PasswordMsg, WriterLimits)
{
    CVqPasswordMsgWriter writer(1u);
    char out[2048];
    // Before Start there is no message to add to or to write out.
    EXPECT_FALSE(writer.AddParm(kOld, "not started"));
    EXPECT_FALSE(writer.WriteMessage(out, sizeof out));

    writer.Start(kChange);
    // The limit of 992 is the 1,024-byte maximum less the 32-byte header, and a field must stay
    // strictly below it. The two refused calls here leave the message usable, so the next field
    // still goes in.
    EXPECT_FALSE(writer.AddParm(kOld, std::string(1000, 'p').c_str())); // 1,008 is not below 992
    EXPECT_FALSE(writer.AddParm(kOld, static_cast<const char*>(nullptr)));
    ASSERT_TRUE(writer.AddParm(kOld, std::string(983, 'p').c_str())); // 991 below 992
    // One byte left: neither a number nor an empty text fits.
    EXPECT_FALSE(writer.AddParm(kNew, static_cast<uint32_t>(7)));
    EXPECT_FALSE(writer.AddParm(kNew, ""));
    ASSERT_TRUE(writer.WriteMessage(out, sizeof out));
    // The header and the 991-byte field make 1,023 bytes, which divide evenly by three: 341 groups
    // of four, or 1,364 characters.
    EXPECT_EQ(std::strlen(out), 4u * ((1023 + 2) / 3));

    // Too small a text buffer: emptied and false.
    std::memset(out, 'x', 100);
    EXPECT_FALSE(writer.WriteMessage(out, 100));
    EXPECT_EQ(out[0], 0);

    // A number needs more than 12 bytes of room.
    writer.Start(kChange);
    // The text is 971 characters, so its field takes 979 of the 992 bytes and leaves 13. The first
    // number uses 12 of them, and the second is refused with one byte left.
    ASSERT_TRUE(writer.AddParm(kOld, std::string(1024 - 32 - 8 - 13, 'p').c_str()));
    EXPECT_TRUE(writer.AddParm(kNew, static_cast<uint32_t>(7)));
    EXPECT_FALSE(writer.AddParm(kText, static_cast<uint32_t>(7)));
}

TEST(PasswordMsg, ReaderReadsBothVersions)
{
    for (uint32_t version : {1u, 2u}) {
        SCOPED_TRACE(version);
        CVqPasswordMsgWriter writer(version);
        CVqPasswordMsgReader reader;
        ASSERT_TRUE(reader.SetMsg(write(writer, "old-pw", "new-pw", "why").c_str()));
        EXPECT_EQ(reader.Version(), version);
        EXPECT_EQ(reader.MessageType(), 1u);
        EXPECT_EQ(reader.FieldCount(), 3u);
        EXPECT_EQ(arg(reader, kOld), "old-pw");
        EXPECT_EQ(arg(reader, kNew), "new-pw");
        EXPECT_EQ(arg(reader, kText), "why");
        // The refused calls do not disturb the loaded message; they just report that the field
        // does not fit the requested form.
        char small[5];
        EXPECT_FALSE(reader.GetArg(kOld, small, sizeof small)); // 6 bytes do not fit 5
        uint32_t number = 0;
        EXPECT_FALSE(reader.GetArg(kOld, number)); // not 4 bytes long

        RefPasswordMsg ref;
        ref.version = version;
        // Fields are looked up by identifier, not by position: here field 6 comes before field 3.
        // Loading this message also replaces the previous one, so the new password is no longer
        // found.
        ref.number(6, 0xCAFEF00D).text(3, "x");
        ASSERT_TRUE(reader.SetMsg(ref.textForm().c_str()));
        ASSERT_TRUE(reader.GetArg(kText, number));
        EXPECT_EQ(number, 0xCAFEF00Du);
        EXPECT_EQ(arg(reader, kNew), "<none>");
    }
}

// The same reader takes a long-header message and then a short one. Field parsing must begin at
// byte 32 again; starting at byte 44 would already be beyond the 42 bytes of the second message.
TEST(PasswordMsg, VersionOneAfterVersionTwoKeepsItsOwnHeader)
{
    CVqPasswordMsgReader reader;
    RefPasswordMsg two;
    two.version = 2;
    ASSERT_TRUE(reader.SetMsg(two.text(3, "first").textForm().c_str()));
    RefPasswordMsg one; // 32 + 8 + 2 = 42 bytes, shorter than a version-2 header
    ASSERT_TRUE(reader.SetMsg(one.text(3, "ab").textForm().c_str()));
    EXPECT_EQ(arg(reader, kOld), "ab");
}

TEST(PasswordMsg, ReaderRefusesEveryAlteredByte)
{
    for (uint32_t version : {1u, 2u}) {
        RefPasswordMsg ref;
        ref.version = version;
        const std::vector<unsigned char> good = ref.text(3, "old").text(4, "newer").bytes();
        CVqPasswordMsgReader reader;
        ASSERT_TRUE(reader.SetMsg(RefPasswordMsg::base64(good).c_str()));
        for (std::size_t i = 0; i < good.size(); ++i) {
            std::vector<unsigned char> bad = good;
            bad[i] ^= 0x01;
            EXPECT_FALSE(reader.SetMsg(RefPasswordMsg::base64(bad).c_str()))
                << "version " << version << " byte " << i;
            EXPECT_EQ(arg(reader, kOld), "<none>");
        }
    }
}

TEST(PasswordMsg, ReaderRefusesMalformedMessages)
{
    // The version-1 message is 32 + 11 + 13 = 56 bytes long, so a total of 60 lies above its
    // length and 31 lies just below its header.
    auto v1 = [] {
        RefPasswordMsg r;
        r.text(3, "old").text(4, "newer");
        return r;
    };
    // Version 2 makes the same fields 68 bytes long. A total of 40 would pass a check against the
    // 32-byte header, but not one against the 44 bytes this version needs.
    auto v2 = [&] {
        RefPasswordMsg r = v1();
        r.version = 2;
        return r;
    };
    auto withTotal = [](RefPasswordMsg r, int64_t total) {
        r.totalOverride = total;
        return r;
    };
    // Versions 0 and 3 are encoded in the version-1 layout with a matching MD5 digest, so the
    // version number itself has to cause the refusal.
    auto withVersion = [](RefPasswordMsg r, uint32_t version) {
        r.version = version;
        return r;
    };
    const std::vector<unsigned char> full = v1().bytes();
    const std::vector<unsigned char> cut(full.begin(), full.begin() + 31);
    // Keeps 40 of 68 bytes: enough for a version-1 header, but ending inside the second part of
    // the version-2 digest.
    std::vector<unsigned char> v2short = v2().bytes();
    v2short.resize(40);

    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"total above the decoded length", withTotal(v1(), 60).textForm()},
        {"total below the header", withTotal(v1(), 31).textForm()},
        {"version 2 total below its header", withTotal(v2(), 40).textForm()},
        {"version 3", withVersion(v1(), 3).textForm()},
        {"version 0", withVersion(v1(), 0).textForm()},
        {"shorter than a header", RefPasswordMsg::base64(cut)},
        {"version 2 cut inside its header", RefPasswordMsg::base64(v2short)},
        {"not Base64", "!!!!not base64!!!!"},
        {"empty", ""},
        {"trailing garbage", v1().textForm() + "@@"},
    };
    CVqPasswordMsgReader reader;
    for (const Case& c : cases) {
        EXPECT_FALSE(reader.SetMsg(c.text.c_str())) << c.name;
    }
    EXPECT_FALSE(reader.SetMsg(nullptr));
    // This is valid Base64, but it decodes to 6,144 bytes, far more than the largest message.
    EXPECT_FALSE(reader.SetMsg(std::string(8192, 'A').c_str()));
}

// These messages have matching digests and are accepted by SetMsg although their counts or lengths
// are inconsistent. The limits therefore have to hold later, when GetArg walks the fields.
TEST(PasswordMsg, FieldWalkStaysInsideTheMessage)
{
    CVqPasswordMsgReader reader;
    // Count higher than the fields present: the walk stops at the total.
    RefPasswordMsg more;
    more.text(3, "old");
    more.countOverride = 1000;
    ASSERT_TRUE(reader.SetMsg(more.textForm().c_str()));
    EXPECT_EQ(arg(reader, kOld), "old");
    EXPECT_EQ(arg(reader, kNew), "<none>");

    // A field length reaching past the total length.
    RefPasswordMsg longField;
    RefPasswordMsg::put(longField.fields, 4);
    // The length is chosen near the top of 32 bits. Adding it to offset 40 in 32-bit arithmetic
    // would wrap to 24 and look in range, so the comparison must not depend on such a sum.
    RefPasswordMsg::put(longField.fields, 0xFFFFFFF0u);
    longField.fields.insert(longField.fields.end(), {'a', 'b'});
    longField.count = 1;
    ASSERT_TRUE(reader.SetMsg(longField.textForm().c_str()));
    EXPECT_EQ(arg(reader, kNew), "<none>");

    // Bytes after the total length are not part of any field.
    RefPasswordMsg shortTotal;
    shortTotal.text(3, "old").text(4, "newer");
    // A total of 43 ends just after "old". The second field is still sent and still counted, but
    // it starts at byte 43 and must not be found.
    shortTotal.totalOverride = 32 + 11;
    ASSERT_TRUE(reader.SetMsg(shortTotal.textForm().c_str()));
    EXPECT_EQ(arg(reader, kOld), "old");
    EXPECT_EQ(arg(reader, kNew), "<none>");

    // Count of zero: nothing is found.
    RefPasswordMsg none;
    none.text(3, "old");
    none.countOverride = 0;
    ASSERT_TRUE(reader.SetMsg(none.textForm().c_str()));
    EXPECT_EQ(arg(reader, kOld), "<none>");
}

} // namespace
