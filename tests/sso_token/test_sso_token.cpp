// Single sign-on tokens in COMPAT mode: the token text checked and made by
// the tests' own RC2 reference of the agent-key string form, decoding
// rules, forged items, updates and decoding by another handle.

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

#include "ReferenceCiphers.h"
#include "SSOTokenTesting.h"
#include "ToolkitRandomSwitch.h"
#include "VqAgentKey.h"

namespace {

/* The authenticated RC2 form under a raw 24-byte key: Base64(RC2-CBC(key,
   IV key 0-7, HMAC-SHA1(key, text) || text)). */
std::string RefSeal(const std::string& key, const std::string& text)
{
    // The same pointer serves as key and as IV, of which the first 8 bytes are used, and the MAC
    // is keyed with all 24 bytes.
    const unsigned char* k = reinterpret_cast<const unsigned char*>(key.data());
    const Bytes data = BytesOf(text);
    return RefBase64(RefCbc(true, true, k, k, Cat(RefHmacSha1(k, 24, data), data)));
}

/* The text of a token, "<unreadable>" when the MAC does not match. */
std::string RefOpen(const std::string& key, const std::string& token)
{
    const unsigned char* k = reinterpret_cast<const unsigned char*>(key.data());
    const Bytes plain = RefCbc(false, true, k, k, RefUnbase64(token));
    // The first 20 bytes are the HMAC-SHA1, so anything shorter has no MAC to compare, and the
    // iterator steps below would run past the end.
    if (plain.size() < 20)
        return "<unreadable>";
    const Bytes data(plain.begin() + 20, plain.end());
    if (RefHmacSha1(k, 24, data) != Bytes(plain.begin(), plain.begin() + 20))
        return "<unreadable>";
    return std::string(data.begin(), data.end());
}

class SSOToken : public VqRequestTest {
protected:
    void SetUp() override
    {
        VqRequestTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so the state is
        // checked before the server is used.
        if (!HasFatalFailure())
            Management().Enable();
    }
    CVqTestManagementModel& Management() { return Server().Policy().Model().Management(); }
    // Reads the key from the test server at the time of the call, so the answer changes once the
    // keys are rotated.
    std::string CurrentKey() { return Management().Keys().current; }
};

// Masks the one item that may change on an update: "LASTACCESSTIME=1700000000" becomes
// "LASTACCESSTIME=*". Everything else, including item order and decoy, stays in the comparison.
std::string WithoutLastAccess(const std::string& text)
{
    return std::regex_replace(text, std::regex("LASTACCESSTIME=[0-9]+\t"), "LASTACCESSTIME=*\t");
}

} // namespace

TEST_F(SSOToken, CreatedTokenHoldsEachItemOnce)
{
    TokenAttributes attrs;
    attrs.Add(210, "alice")
        .Add(218, "cn=alice")
        .Add(208, "*10.1.2.3")
        .Add(229, "host-1")
        .Add(151, "oid-1");
    Vq_AgentApi_Session_s session = TokenSession();
    // A negative time shows that the value is written as a signed number, "-5", and not turned
    // into a large unsigned one.
    session.authTime = -5;
    // Brackets the creation, so the last access time can be checked against a range instead of an
    // exact second.
    const time_t before = time(nullptr);
    const MadeToken made = MakeToken(Handle(), session, attrs);
    const time_t after = time(nullptr);
    ASSERT_EQ(made.result, 0);
    EXPECT_EQ(made.length, static_cast<long>(made.token.size()) + 1);
    ASSERT_EQ(Management().Calls().size(), 1u) << "stale keys were fetched first";

    // Opening the token with the test's own RC2 code checks the encryption and the MAC
    // independently of the agent's decoder.
    const std::string text = RefOpen(CurrentKey(), made.token);
    const std::vector<std::string> items = TokenItems(text);
    ASSERT_GE(items.size(), 3u);
    // The first item is the decoy, a random hex name and value. It is left out of the map below
    // because its name cannot be predicted. Only the decoy, VER and AUTHDIROID are checked by
    // position, as the order of the rest can vary.
    EXPECT_TRUE(std::regex_match(items[0], std::regex("[0-9a-f]+=[0-9a-f]+"))) << items[0];
    EXPECT_EQ(items[1], "VER=401");
    EXPECT_EQ(items.back(), "AUTHDIROID=oid-1");
    const std::map<std::string, std::string> byName =
        ItemsByName(std::vector<std::string>(items.begin() + 1, items.end()));
    // LASTACCESSTIME takes its expected value from the token itself, so the map comparison proves
    // only that the item is there; the range check after it judges the value. Comparing whole maps
    // also catches unexpected extra items. The address loses its leading asterisk.
    const std::map<std::string, std::string> expected = {
        {"VER", "401"},
        {"NAME", "alice"},
        {"DN", "cn=alice"},
        {"IPADDRESS", "10.1.2.3"},
        {"SRVSESSIONID", "sid-1"},
        {"SAVEID", "NO"},
        {"SPC3", "spec-1"},
        {"AUTHTIME", "-5"},
        {"MAXTIMEOUT", "3600"},
        {"IDLETIMEOUT", "900"},
        {"SSOZONE", "VQ"},
        {"TARGETH", "host-1"},
        {"AUTHDIROID", "oid-1"},
        {"LASTACCESSTIME",
         byName.count("LASTACCESSTIME") ? byName.at("LASTACCESSTIME") : "<none>"}};
    EXPECT_EQ(byName, expected);
    const long last = std::strtol(byName.at("LASTACCESSTIME").c_str(), nullptr, 10);
    EXPECT_GE(last, static_cast<long>(before));
    EXPECT_LE(last, static_cast<long>(after));
    // Although the order varies between tokens, SAVEID has to follow SRVSESSIONID directly.
    for (std::size_t i = 0; i + 1 < items.size(); ++i)
        if (items[i] == "SRVSESSIONID=sid-1") {
            EXPECT_EQ(items[i + 1], "SAVEID=NO");
        }
}

// Separates three outcomes for attributes the caller leaves out: an empty item (NAME, DN,
// IPADDRESS), a default (SSOZONE becomes "VQ") and no item at all (TARGETH, AUTHDIROID). A zone
// given as empty stays empty, so the default applies to a missing attribute and not to an empty
// value.
TEST_F(SSOToken, CallerAttributeDefaults)
{
    struct Case {
        const char* name;
        TokenAttributes attrs;
        std::map<std::string, std::string> expected; // "<absent>": no item
    } cases[] = {
        {"none",
         TokenAttributes(),
         {{"NAME", ""},
          {"DN", ""},
          {"IPADDRESS", ""},
          {"SSOZONE", "VQ"},
          {"TARGETH", "<absent>"},
          {"AUTHDIROID", "<absent>"}}},
        {"two asterisks keep one",
         TokenAttributes().Add(208, "**10.0.0.1"),
         {{"IPADDRESS", "*10.0.0.1"}}},
        {"first of two names",
         TokenAttributes().Add(210, "first").Add(210, "second"),
         {{"NAME", "first"}}},
        {"empty zone", TokenAttributes().Add(228, ""), {{"SSOZONE", ""}}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MadeToken made = MakeToken(Handle(), TokenSession(), c.attrs);
        ASSERT_EQ(made.result, 0);
        const std::vector<std::string> items = TokenItems(RefOpen(CurrentKey(), made.token));
        const std::map<std::string, std::string> byName =
            ItemsByName(std::vector<std::string>(items.begin() + 1, items.end()));
        for (const auto& e : c.expected) {
            const auto found = byName.find(e.first);
            // Only the names listed for a case are compared, so a case can name just the item it
            // is about. "<absent>" stands for a missing item, which differs from an empty value.
            EXPECT_EQ(found == byName.end() ? "<absent>" : found->second, e.second) << e.first;
        }
    }
}

// The TAB ends an item, so a value holding one could add items of its own:
// "bob\tSRVSESSIONSPEC=forged" would read back as a name plus a server spec. Creation has to
// refuse such values from the attributes and from the session alike. The overlong text gets a
// 16384-byte buffer, so that the text limit and not the buffer is what refuses it.
TEST_F(SSOToken, CreationRefusesForgeableAndOversizedTexts)
{
    struct Case {
        const char* name;
        TokenAttributes attrs;
        Vq_AgentApi_Session_s session;
        long size;
    } cases[] = {
        {"TAB in the name", TokenAttributes().Add(210, "bob\tSRVSESSIONSPEC=forged"),
         TokenSession(), 8192},
        {"TAB in the DN", TokenAttributes().Add(218, "cn=x\tNAME=admin"), TokenSession(), 8192},
        {"TAB in the address", TokenAttributes().Add(208, "1.2.3.4\tX=y"), TokenSession(), 8192},
        {"TAB in the zone", TokenAttributes().Add(228, "z\t"), TokenSession(), 8192},
        {"TAB in the target", TokenAttributes().Add(229, "\t"), TokenSession(), 8192},
        {"TAB in the directory", TokenAttributes().Add(151, "o\tid"), TokenSession(), 8192},
        {"TAB in the session id", TokenAttributes(), TokenSession("s\tNAME=x"), 8192},
        {"TAB in the session spec", TokenAttributes(), TokenSession("s", "a\tb"), 8192},
        {"text past 4,095 characters", TokenAttributes().Add(210, std::string(3000, 'n')),
         TokenSession("s", std::string(1500, 'p').c_str()), 16384},
        {"buffer too small", TokenAttributes(), TokenSession(), 40},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MadeToken made = MakeToken(Handle(), c.session, c.attrs, c.size);
        EXPECT_EQ(made.result, -1);
        EXPECT_EQ(made.length, 0);
        // MakeToken fills the buffer with '#', so an empty token means the failed call really
        // wrote a NUL at the start.
        EXPECT_EQ(made.token, "") << "the buffer is cleared";
    }
    Vq_AgentApi_Session_s session = TokenSession();
    long length = 100;
    char buffer[100];
    // A missing handle is told apart from bad input: -3 here, -1 in the cases above.
    EXPECT_EQ(Vq_AgentApi_CreateSSOToken(nullptr, &session, 0, nullptr, &length, buffer), -3);
}

/* A caller's session record filled to the last byte of its id and spec
   (no NUL in either): both are taken whole, nothing behind them is read. */
TEST_F(SSOToken, FullSessionFieldsWithoutTerminatorAreTakenWhole)
{
    Vq_AgentApi_Session_s session = TokenSession();
    // Overwrites the whole array, including the NUL that TokenSession left, so the reader has to
    // stop at the field's size.
    std::memset(session.sessionId, 'i', sizeof session.sessionId);
    std::memset(session.sessionSpec, 's', sizeof session.sessionSpec);
    const MadeToken made = MakeToken(Handle(), session);
    ASSERT_EQ(made.result, 0);
    const std::map<std::string, std::string> byName =
        ItemsByName(TokenItems(RefOpen(CurrentKey(), made.token)));
    EXPECT_EQ(byName.at("SRVSESSIONID"), std::string(sizeof session.sessionId, 'i'));
    EXPECT_EQ(byName.at("SPC3"), std::string(sizeof session.sessionSpec, 's'));
    EXPECT_EQ(byName.at("AUTHTIME"), "1700000000");
}

TEST_F(SSOToken, FailingRandomSourceFailsCreation)
{
    // Creates one token first, so the failure below hits the making of a token and not the
    // fetching of keys.
    ASSERT_EQ(MakeToken(Handle(), TokenSession()).result, 0); // keys fetched
    SetToolkitRandomFails(true);
    const MadeToken made = MakeToken(Handle(), TokenSession());
    // Switched back before the checks, so a failing expectation cannot leave the random source
    // broken for later tests.
    SetToolkitRandomFails(false);
    EXPECT_EQ(made.result, -1);
    EXPECT_EQ(made.length, 0);
}

TEST_F(SSOToken, TokensFromOneInputDecodeAlike)
{
    TokenAttributes attrs;
    attrs.Add(210, "alice").Add(208, "10.0.0.9");
    const MadeToken first = MakeToken(Handle(), TokenSession(), attrs);
    const MadeToken second = MakeToken(Handle(), TokenSession(), attrs);
    ASSERT_EQ(first.result, 0);
    ASSERT_EQ(second.result, 0);
    // The inputs are equal, so the difference has to come from the random parts. The opened texts
    // are compared too, because different ciphertext alone would not show that the plain text
    // varies.
    EXPECT_NE(first.token, second.token);
    EXPECT_NE(RefOpen(CurrentKey(), first.token), RefOpen(CurrentKey(), second.token))
        << "decoy and order differ";

    DecodedToken a = DecodeToken(Handle(), first.token);
    DecodedToken b = DecodeToken(Handle(), second.token);
    ASSERT_EQ(a.result, 0);
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(a.version, 401);
    EXPECT_EQ(a.specForm, 1);
    // The decoder delivers its entries in this fixed order, whatever order the items have in the
    // token. 229 and 151 are missing because neither was passed in.
    const std::vector<int64_t> ids = {200, 218, 209, 205, 210, 208, 225, 226, 154, 155, 228};
    ASSERT_EQ(a.entries.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(a.entries[i].first, ids[i]);
    // Position 9 is id 155, whose value may differ between the two tokens, so it is masked in both
    // before the lists are compared.
    a.entries[9].second = b.entries[9].second = "*";
    EXPECT_EQ(a.entries, b.entries);
    EXPECT_EQ(a.Value(200), kVqFixtureAgent);
    EXPECT_EQ(a.Value(210), "alice");
    EXPECT_EQ(a.Value(209), "spec-1");
    EXPECT_EQ(a.Value(205), "sid-1");
    EXPECT_EQ(a.Value(225), "900");
}

TEST_F(SSOToken, DecodingReadsItemsOnlyAtTheirStart)
{
    struct Case {
        const char* name;
        std::string text;
        long version;
        long specForm;
        std::vector<std::pair<int64_t, std::string>> expected; // checked values
        // The base is 11 entries, even for a token with few items; TARGETH and AUTHDIROID add one
        // each when present, even if empty, which gives 12 or 13.
        std::size_t count;
    } cases[] = {
        {"server spec wins",
         "1=2\tVER=401\tSRVSESSIONSPEC=s0\tSPC3=s1\tNAME=n\t",
         401,
         0,
         {{209, "s0"}, {210, "n"}, {200, kVqFixtureAgent}},
         11},
        {"empty server spec",
         "1=2\tVER=401\tSRVSESSIONSPEC=\tSPC3=s1\t",
         401,
         1,
         {{209, "s1"}},
         11},
        {"one-character version", "1=2\tVER=7\tSPC3=s1\t", 0, 1, {{228, "VQ"}}, 11},
        {"only AUTHDIROID", "1=2\tVER=401\tAUTHDIROID=oid\t", 401, 1, {{151, "oid"}}, 12},
        {"both optional items",
         "1=2\tVER=401\tTARGETH=\tAUTHDIROID=oid\t",
         401,
         1,
         {{229, ""}, {151, "oid"}},
         13},
        {"names inside values",
         "1=2\tVER=401\tNAME=x SRVSESSIONSPEC=evil\tDN=SSOZONE=evil\t"
         "SPC3=real\tIPADDRESS=NAME=no\t",
         401,
         1,
         {{209, "real"}, {228, "VQ"}, {210, "x SRVSESSIONSPEC=evil"}, {208, "NAME=no"}},
         11},
        {"the token's agent name is not used",
         "1=2\tVER=401\tNAME=other-agent\t",
         401,
         1,
         {{200, kVqFixtureAgent}},
         11},
    };
    // The handle has to hold the server's keys already, since the forged texts below are sealed
    // with the server's current key.
    ASSERT_EQ(MakeToken(Handle(), TokenSession()).result, 0); // keys fetched
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sealing with the real key gives a valid MAC around any text, so the cases reach the item
        // rules instead of failing at decryption. A non-empty SRVSESSIONSPEC wins with spec form
        // 0; otherwise SPC3 is used with form 1. The version "7" reads as 0, and names count only
        // at the start of an item: "DN=SSOZONE=evil" leaves the zone at "VQ".
        const DecodedToken d = DecodeToken(Handle(), RefSeal(CurrentKey(), c.text));
        ASSERT_EQ(d.result, 0);
        EXPECT_EQ(d.version, c.version);
        EXPECT_EQ(d.specForm, c.specForm);
        EXPECT_EQ(d.entries.size(), c.count);
        for (const auto& e : c.expected)
            EXPECT_EQ(d.Value(e.first), e.second) << e.first;
    }
}

TEST_F(SSOToken, UpdatedTokenChangesOnlyTheLastAccessTime)
{
    TokenAttributes attrs;
    attrs.Add(210, "alice").Add(151, "oid");
    const MadeToken made = MakeToken(Handle(), TokenSession(), attrs);
    ASSERT_EQ(made.result, 0);
    const DecodedToken d = DecodeToken(Handle(), made.token, true);
    ASSERT_EQ(d.result, 0);
    ASSERT_FALSE(d.updated.empty());
    // Compares the full plain texts with only the time masked, so an update may not reorder items,
    // draw a new decoy or lose AUTHDIROID.
    EXPECT_EQ(WithoutLastAccess(RefOpen(CurrentKey(), d.updated)),
              WithoutLastAccess(RefOpen(CurrentKey(), made.token)));

    /* No LASTACCESSTIME item: -1, but the list is delivered. */
    const DecodedToken cut =
        DecodeToken(Handle(), RefSeal(CurrentKey(), "1=2\tVER=401\tNAME=n\t"), true);
    // The update fails because there is no time to replace, but decoding itself worked, so the
    // caller gets -1 together with the entries and an empty updated token.
    EXPECT_EQ(cut.result, -1);
    EXPECT_EQ(cut.Value(210), "n");
    EXPECT_EQ(cut.updated, "");
}

TEST_F(SSOToken, AnotherHandleDecodesAlsoUnderTheLastKey)
{
    TokenAttributes attrs;
    attrs.Add(210, "alice");
    const MadeToken made = MakeToken(Handle(), TokenSession(), attrs);
    ASSERT_EQ(made.result, 0);

    /* The server moves on: the token's key is now the last key. */
    Management().Rotate();
    // The second handle is set up after the rotation, so it starts with the new key set and can
    // read the token only by trying the last key after the current one.
    VqAgentInitRecord record;
    record.Add(VqAgentServer(Port()));
    Vq_AgentApi_Handle_s* other = nullptr;
    ASSERT_EQ(Vq_AgentApi_Init(record.Get(), &other), 0);
    const DecodedToken d = DecodeToken(other, made.token);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.Value(210), "alice");

    /* A token no key of the set reads: nothing written. */
    long version = 5;
    // The outputs start as 5, so a write by the failed call would show.
    long form = 5;
    long count = 5;
    Vq_AgentApi_Attribute_s* list = nullptr;
    // A key of 24 'k' characters is in no key set, so the MAC check fails under both keys and the
    // call returns -1 before it fills any output.
    EXPECT_EQ(Vq_AgentApi_DecodeSSOToken(other, RefSeal(std::string(24, 'k'), "1=2\t").c_str(),
                                         &version, &form, &count, &list, 0, nullptr, nullptr),
              -1);
    EXPECT_EQ(version, 5);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(list, nullptr);
    // A null handle is refused with -3 even though the token itself is valid.
    EXPECT_EQ(Vq_AgentApi_DecodeSSOToken(nullptr, made.token.c_str(), &version, &form, &count,
                                         &list, 0, nullptr, nullptr),
              -3);
    // The fixture looks after its own handle only, so this one is released here.
    EXPECT_EQ(Vq_AgentApi_UnInit(&other), 0);
}
