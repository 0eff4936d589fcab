// The request skeleton's reply reader over hand-made reply bytes: consumed
// attributes into records, the rest into a list, and the bounds that keep a
// lying header from sizing memory or a short value from being read.

#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VqRequest.h"
#include "VqRequestTesting.h"

namespace {

/* A reply attribute's bytes: id, number2, number3, 64-byte text, length, value. */
std::string ReplyAttr(int id, const std::string& value, int number2 = 0, int number3 = 0,
                      const std::string& text = "")
{
    // A text of 64 bytes or more fills the whole field and leaves no terminator. The 80-character
    // name below arrives as 64 bytes of 'n', and the reader is expected to hand back 63 of them
    // with a terminator.
    std::string name = text.substr(0, 64);
    name.resize(64, '\0');
    // The fixed part is 4 + 4 + 4 + 64 + 4 = 80 bytes, so the value starts at offset 80; the
    // cut-off bodies in the tests below count on that. Negative numbers travel as two's
    // complement: -5 goes out as 0xfffffffb.
    return VqBigEndian32(static_cast<uint32_t>(id)) +
           VqBigEndian32(static_cast<uint32_t>(number2)) +
           VqBigEndian32(static_cast<uint32_t>(number3)) + name +
           VqBigEndian32(static_cast<uint32_t>(value.size())) + value;
}

/* Reads body (reply attributes behind a header counting count) into fields
   and, when listing, a list. */
struct Reading {
    std::string bytes;
    // The start values of the three results are ones a read should not leave behind, so a test can
    // tell a count of 0 or a null list that was really set from one that was not touched.
    long outCount = -7;
    Vq_AgentApi_Attribute_s* outList = reinterpret_cast<Vq_AgentApi_Attribute_s*>(1);
    int result = 99;

    Reading(uint32_t count, const std::string& body, const VqReplyMap& fields, bool listing = true)
    {
        // The header is 1 + 3 + 4 + 4 + 4 + 4 = 20 bytes, which is the 20 added to the body size.
        // The length field is always true, while count comes from the test and may promise more or
        // fewer attributes than body holds.
        bytes = std::string(1, '\2') + std::string(3, '\0') + VqBigEndian32(0x600) +
                VqBigEndian32(static_cast<uint32_t>(20 + body.size())) + VqBigEndian32(count) +
                std::string(4, '\0') + body;
        CVqAgentTliPacket packet(&bytes[0], static_cast<long>(bytes.size()),
                                 static_cast<long>(bytes.size()), VQ_PACKET_VERSION);
        VqAgentTli_Hdr_s header;
        // EXPECT and not ASSERT, because a fatal assertion returns from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(packet.GetHdr(header, true));
        result = VqReadReplyAttributes(packet, static_cast<long>(header.attributeCount), fields,
                                       listing ? &outCount : nullptr, listing ? &outList : nullptr);
    }
    ~Reading()
    {
        // Only a successful read that replaced the start pointer leaves a list to free. After a
        // failure the reader has freed its entries itself, and the tests expect a null list.
        if (result == 0 && outList != reinterpret_cast<Vq_AgentApi_Attribute_s*>(1))
            Vq_AgentApi_FreeAttributes(outCount, outList);
    }
};

} // namespace

TEST(ReplyReader, ListsWhatItDoesNotConsume)
{
    Vq_AgentApi_Session_s session;
    memset(&session, 0, sizeof session);
    const std::string longName(80, 'n');
    // The session map takes the first two attributes, so only id 300 reaches the list. The code
    // 0xfffffffe must be read as a signed 32-bit number, giving -2.
    Reading r(3,
              ReplyAttr(VQ_ATTR_CODE, VqBigEndian32(0xfffffffe)) +
                  ReplyAttr(VQ_ATTR_IDLE_TIMEOUT, VqBigEndian32(600)) +
                  ReplyAttr(300, std::string("v\0w", 3), -5, 7, longName),
              VqReplyMap().Session(session));
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(session.sessionCode, -2);
    EXPECT_EQ(session.idleTimeout, 600);
    ASSERT_EQ(r.outCount, 1);
    const Vq_AgentApi_Attribute_s& entry = r.outList[0];
    EXPECT_EQ(entry.id, 300);
    EXPECT_EQ(entry.number2, -5) << "sign-extended";
    EXPECT_EQ(entry.number3, 7);
    EXPECT_EQ(std::string(entry.text), longName.substr(0, 63));
    EXPECT_EQ(entry.valueLength, 3);
    // Four bytes are compared although the length is 3: the value keeps its embedded zero and is
    // followed by a terminator that valueLength does not count.
    EXPECT_EQ(std::string(entry.value, 4), std::string("v\0w\0", 4));
}

TEST(ReplyReader, NothingListedMeansNoList)
{
    Vq_AgentApi_Session_s session;
    // With its only attribute consumed the read still succeeds, and the list is null instead of an
    // allocation with no entries.
    Reading all(1, ReplyAttr(VQ_ATTR_SESSION_ID, "sid"), VqReplyMap().Session(session));
    EXPECT_EQ(all.result, 0);
    EXPECT_EQ(all.outCount, 0);
    EXPECT_EQ(all.outList, nullptr);
    Reading none(0, "", VqReplyMap());
    EXPECT_EQ(none.result, 0);
    EXPECT_EQ(none.outCount, 0);
    EXPECT_EQ(none.outList, nullptr);
}

TEST(ReplyReader, UnreadableAttributesFailAndFreeTheList)
{
    Vq_AgentApi_Session_s session;
    // Two good attributes come first in several cases, so the failure strikes when entries are
    // already listed and have to be released.
    const std::string two = ReplyAttr(300, "a") + ReplyAttr(301, "b");
    // In the first case the third attribute is 84 bytes long and cut at 82, so two of its four
    // value bytes are missing. In the last one the length says 3 and a single byte follows.
    struct Case {
        const char* what;
        uint32_t count;
        std::string body;
    } cases[] = {
        {"cut after two listed", 3, two + ReplyAttr(302, "cdef").substr(0, 82)},
        {"a count beyond the bytes", 0xffffffffu, two},
        {"a count that would size a huge list", 0x7fffffffu, ""},
        {"a session number of 2 bytes", 3, two + ReplyAttr(VQ_ATTR_MAX_TIMEOUT, "\1\2")},
        {"a value length beyond the bytes", 1, ReplyAttr(300, "abc").substr(0, 80) + "\xff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        memset(&session, 0, sizeof session);
        Reading r(c.count, c.body, VqReplyMap().Session(session));
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.outCount, 0);
        EXPECT_EQ(r.outList, nullptr);
        // The same bytes must also fail when the caller asks for no list.
        Reading unlisted(c.count, c.body, VqReplyMap().Session(session), false);
        EXPECT_EQ(unlisted.result, -1);
    }
}

TEST(ReplyReader, ReadsOnlyTheHeadersCount)
{
    Vq_AgentApi_Realm_s realm;
    // Zeroed first, so that the empty realmName at the end proves the second attribute was not
    // stored.
    memset(&realm, 0, sizeof realm);
    /* Attributes past the count are left unread, also a broken one. */
    Reading r(1, ReplyAttr(VQ_ATTR_REALM_ID, "r1") + ReplyAttr(VQ_ATTR_REALM_NAME, "n") + "junk",
              VqReplyMap().Realm(realm));
    EXPECT_EQ(r.result, 0);
    EXPECT_STREQ(realm.realmId, "r1");
    EXPECT_EQ(realm.realmName[0], '\0');
}

TEST(ReplyReader, DroppedNumbersAreNeitherStoredNorListed)
{
    // A null target consumes the attribute and throws it away. Its value is one byte long, yet the
    // read succeeds, whereas a stored session number of the wrong size fails it.
    Reading r(2, ReplyAttr(VQ_ATTR_CODE, "\1") + ReplyAttr(400, "x"),
              VqReplyMap().Number(VQ_ATTR_CODE, nullptr));
    ASSERT_EQ(r.result, 0);
    ASSERT_EQ(r.outCount, 1);
    EXPECT_EQ(r.outList[0].id, 400);
}
