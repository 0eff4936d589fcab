/*
 * Tests CVqAgentKey, which encrypts and decrypts texts under a static, last, current and next key,
 * by checking it against peer helpers that write and read the AES and RC2 forms. A parameterised
 * suite runs its cases in three FIPS modes, another test changes the mode half way, and the rest
 * work in COMPAT. The mode is settled through PrepareToolkitInMode before a test sets keys or
 * encrypts. Texts then go out through EncryptText and come back through DecryptText or a peer
 * reader; a refusal shows as an empty text or as the "<unreadable>" marker.
 */
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "AgentKeyTestKit.h"

namespace {

// The key constants have different numbers, so a text that opens under one of them can be traced
// to the slot that holds it.
const std::string kStatic = AgentKeyBytes(1);
const std::string kLast = AgentKeyBytes(2);
const std::string kCurrent = AgentKeyBytes(3);
const std::string kNext = AgentKeyBytes(4);
// SetAllKeys does not load this key, so a text made with it must stay unreadable unless a test
// sets the key on purpose.
const std::string kStranger = AgentKeyBytes(9);
const std::string kZeroKey(VQ_AGENT_KEY_SIZE, '\0');

// A value other than COMPAT and MIGRATE falls through to "Only", which is enough for the three
// modes the suite is instantiated with. The result becomes part of a test name, so it has to stay
// alphanumeric.
const char* ModeName(int mode)
{
    return mode == FIPS140_COMPAT ? "Compat" : mode == FIPS140_MIGRATE ? "Migrate" : "Only";
}

// ASSERT macros return from the function they stand in, which is why this helper returns void. A
// failed setter ends the helper and marks the test as failed, but the caller's next statement
// still runs.
void SetAllKeys(CVqAgentKey& keys)
{
    ASSERT_EQ(keys.SetStaticKey(kStatic.data(), 24), 0);
    ASSERT_EQ(keys.SetLastKey(kLast.data(), 24), 0);
    ASSERT_EQ(keys.SetCurrentKey(kCurrent.data(), 24), 0);
    ASSERT_EQ(keys.SetNextKey(kNext.data(), 24), 0);
}

// A peer's text in the given form.
std::string PeerText(bool aes, const std::string& key, const std::string& plain)
{
    return aes ? PeerAesText(key, plain) : PeerRc2Text(key, plain);
}

// Callers fill the buffer with 'X' before the call under test, so zeros here prove that the
// failing call wiped all of it and did not merely leave it alone.
bool AllZero(const std::vector<char>& buffer)
{
    return std::all_of(buffer.begin(), buffer.end(), [](char c) { return c == 0; });
}

// std::search returns the end of the area when nothing matches. An empty needle matches at the
// start and would count as found, so callers must pass at least one byte.
bool Contains(const unsigned char* area, size_t areaSize, const unsigned char* needle, size_t n)
{
    return std::search(area, area + areaSize, needle, needle + n) != area + areaSize;
}

}  // namespace

// ---------------------------------------------------------------------------
// Behaviour in each FIPS mode; every case runs in its own process, so each
// settles its mode before the toolkit starts.

class AgentKeyInMode : public ::testing::TestWithParam<int> {
protected:
    // The fixture, and with it the keys member, is constructed before SetUp runs. The default
    // constructor therefore comes before the mode is settled, while the setters come after it.
    void SetUp() override
    {
        PrepareToolkitInMode(GetParam());
        SetAllKeys(keys);
    }
    // COMPAT writes the RC2 form and the other two modes write AES. The tests pick the matching
    // peer reader and length function from this.
    bool writesAes() const { return GetParam() != FIPS140_COMPAT; }

    CVqAgentKey keys;
};

TEST_P(AgentKeyInMode, RoundTripsInTheFormItsModeWrites)
{
    // The lengths are 0, 1, 10 and 4095. The empty plaintext is the special one: EncryptText also
    // reports a refusal as an empty string, so the assertion that the text is not empty tells an
    // encrypted empty string from a failure.
    for (const std::string& plain : {std::string(), std::string("a"), std::string("agent name"),
                                     std::string(4095, 'x')}) {
        for (int selector : {VQ_AGENT_KEY_CURRENT, VQ_AGENT_KEY_STATIC}) {
            SCOPED_TRACE("selector " + std::to_string(selector) + ", length " +
                         std::to_string(plain.size()));
            const std::string& key = selector == VQ_AGENT_KEY_STATIC ? kStatic : kCurrent;
            const std::string text = EncryptText(keys, plain, selector);
            ASSERT_FALSE(text.empty());
            EXPECT_EQ(DecryptText(keys, text, selector), plain);
            // A peer holding the same key reads it in that form, and only in it.
            EXPECT_EQ(writesAes() ? PeerAesRead(key, text) : PeerRc2Read(key, text), plain);
            // The reader of the other form must fail on the same text and key. Without this check
            // a text that both forms could read would go unnoticed.
            EXPECT_EQ(writesAes() ? PeerRc2Read(key, text) : PeerAesRead(key, text),
                      "<unreadable>");
        }
    }
}

TEST_P(AgentKeyInMode, ReadsTheFormsAndKeysItsModeAllows)
{
    // A row names the form and key a peer used, the selector given to Decrypt, and whether the
    // text is readable in each of the three modes. Selector 0 covers the current, last and next
    // keys and selector 1 the static key, so a right key under the wrong selector is unreadable in
    // every mode.
    struct Case {
        const char* what;
        bool aes;
        const std::string* key;
        int selector;
        bool compat, migrate, only;
    };
    const Case cases[] = {
        {"RC2 current", false, &kCurrent, 0, true, true, false},
        {"RC2 last", false, &kLast, 0, true, true, false},
        {"RC2 next", false, &kNext, 0, true, true, false},
        {"AES current", true, &kCurrent, 0, true, true, true},
        {"AES last", true, &kLast, 0, true, true, true},
        {"AES next", true, &kNext, 0, true, true, true},
        {"RC2 static", false, &kStatic, 1, true, false, false},
        {"AES static", true, &kStatic, 1, false, true, true},
        {"static key, current selector", false, &kStatic, 0, false, false, false},
        {"static key, current selector", true, &kStatic, 0, false, false, false},
        {"current key, static selector", false, &kCurrent, 1, false, false, false},
        {"current key, static selector", true, &kCurrent, 1, false, false, false},
        {"unknown key", false, &kStranger, 0, false, false, false},
        {"unknown key", true, &kStranger, 0, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.aes ? " (AES)" : " (RC2)"));
        // Picks the column of the running mode. The "RC2 static" row, for example, is true for
        // COMPAT alone, so under MIGRATE and ONLY the peer's text must come back as
        // "<unreadable>".
        const bool readable =
            GetParam() == FIPS140_COMPAT ? c.compat : GetParam() == FIPS140_MIGRATE ? c.migrate : c.only;
        EXPECT_EQ(DecryptText(keys, PeerText(c.aes, *c.key, "token text"), c.selector),
                  readable ? "token text" : "<unreadable>");
    }
}

TEST_P(AgentKeyInMode, RefusesBuffersTooSmallAndReportsTheSizeToUse)
{
    const std::string plain = "0123456789";
    // The length functions give the room a 10-byte plaintext takes in the form this mode writes,
    // so the bounds below follow the form and are not fixed numbers.
    const long needed = writesAes() ? CAesCryptoProviderString::GetLength(10)
                                    : CRC2CryptoProviderString::AuthGetLength(10);
    // The first size is the length of the plaintext itself, the second is one below the smallest
    // size that is accepted further down.
    for (long given : {10L, needed - 1}) {
        std::vector<char> out(static_cast<size_t>(given), 'X');
        // Encrypt reads the capacity from this variable and writes its answer back to it, so it
        // must be loaded anew before each call.
        long size = given;
        EXPECT_EQ(keys.Encrypt(plain.c_str(), out.data(), &size, 0), 0);
        // The reported size is one more than the smallest size that works: a buffer of exactly the
        // needed length succeeds below, yet a refused caller is told to bring needed + 1.
        EXPECT_EQ(size, needed + 1);
        EXPECT_TRUE(AllZero(out));
    }
    std::vector<char> exact(static_cast<size_t>(needed));
    long size = needed;
    ASSERT_EQ(keys.Encrypt(plain.c_str(), exact.data(), &size, 0), 1);
    // After success the size is the length of the text actually written plus its terminator, so it
    // is measured from the output here and not compared with the capacity passed in.
    EXPECT_EQ(size, static_cast<long>(std::strlen(exact.data())) + 1);
    const std::string text = exact.data();

    // The plaintext and its terminator need 11 bytes.
    std::vector<char> shortOut(10, 'X');
    EXPECT_EQ(keys.Decrypt(text.c_str(), shortOut.data(), 10, 0), 0);
    EXPECT_TRUE(AllZero(shortOut));
    std::vector<char> fits(11, 'X');
    ASSERT_EQ(keys.Decrypt(text.c_str(), fits.data(), 11, 0), 1);
    EXPECT_EQ(std::string(fits.data()), plain);
}

TEST_P(AgentKeyInMode, MalformedTextsDecryptToNothing)
{
    const std::string good = EncryptText(keys, "a valid token text", 0);
    ASSERT_FALSE(good.empty());
    std::string flipped = good;
    // Swaps the middle character for 'A', or for 'B' if it is 'A' already, so the text is certain
    // to differ from the good one while staying within the Base64 alphabet.
    flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
    // Several rows are small changes to a valid text. Dropping the last four characters or adding
    // four shifts the length by one Base64 quantum, and the row with padding in the middle
    // replaces characters 8 and 9, so the length stays as it was. A check on the length modulo
    // four would not catch these.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"white space", "    \t\n"},
        {"not Base64", "!!!! this is not base64 at all !!!!"},
        {"Base64 of nothing useful", std::string(64, 'A')},
        {"one character altered", flipped},
        {"truncated", good.substr(0, good.size() - 4)},
        {"padding in the middle", good.substr(0, 8) + "==" + good.substr(10)},
        {"extra quantum", good + "QUJD"},
        {"another key's text", PeerText(writesAes(), kStranger, "a valid token text")},
        {"long garbage", std::string(20000, 'Q')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The buffer is 64 bytes larger than the text, so a refusal cannot come from lack of room
        // and has to come from the text itself.
        std::vector<char> out(c.text.size() + 64, 'X');
        EXPECT_EQ(keys.Decrypt(c.text.c_str(), out.data(), static_cast<long>(out.size()), 0), 0);
        EXPECT_TRUE(AllZero(out));
    }
}

// The lambda turns the mode into the last part of the test name, so a failing case ends in Compat,
// Migrate or Only and not in a bare index.
INSTANTIATE_TEST_SUITE_P(Modes, AgentKeyInMode,
                         ::testing::Values(FIPS140_COMPAT, FIPS140_MIGRATE, FIPS140_ONLY),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(ModeName(info.param));
                         });

// ---------------------------------------------------------------------------
// Texts travel between agents whose modes differ, and a process may change
// between COMPAT and MIGRATE after start.

TEST(AgentKeyAcrossModes, RotationTextsStayReadableAfterAModeChange)
{
    PrepareToolkitInMode(FIPS140_MIGRATE);
    CVqAgentKey keys;
    SetAllKeys(keys);
    // Both texts are made in the AES form before the mode changes and are read again in each half
    // of the test, so they stand for texts from an agent that runs in another mode.
    const std::string aesCurrent = EncryptText(keys, "made in migrate", 0);
    const std::string aesStatic = EncryptText(keys, "static in migrate", 1);

    ASSERT_TRUE(CVqFips140Mode::SetMode(FIPS140_COMPAT));
    // The same key set now writes RC2 although its keys were not set again, so the form follows
    // the mode at the time of the call and not the mode in which the keys were loaded.
    EXPECT_EQ(PeerRc2Read(kCurrent, EncryptText(keys, "made in compat", 0)), "made in compat");
    // COMPAT's retry in the AES form reads the rotation keys' texts; the
    // static key is read in the form the mode writes only.
    EXPECT_EQ(DecryptText(keys, aesCurrent, 0), "made in migrate");
    EXPECT_EQ(DecryptText(keys, aesStatic, 1), "<unreadable>");
    const std::string rc2Current = EncryptText(keys, "made in compat", 0);

    // Back in MIGRATE the RC2 text of the current key is still readable. The static text, refused
    // a moment ago, opens again, which shows that the refusal depended on the mode and that the
    // key itself was kept.
    ASSERT_TRUE(CVqFips140Mode::SetMode(FIPS140_MIGRATE));
    EXPECT_EQ(DecryptText(keys, rc2Current, 0), "made in compat");
    EXPECT_EQ(DecryptText(keys, aesStatic, 1), "static in migrate");
}

// ---------------------------------------------------------------------------

class AgentKey : public ::testing::Test {
protected:
    // COMPAT makes the written form RC2, so the tests of this fixture can check texts with the RC2
    // peer helpers.
    void SetUp() override { PrepareToolkitInMode(FIPS140_COMPAT); }
};

TEST_F(AgentKey, EmptySetsAndBadArgumentsFail)
{
    // A set that was never given a key must refuse both directions. The text to decrypt is a
    // well-formed one, so the refusal is due to the missing keys.
    CVqAgentKey fresh;
    const std::string anyText = PeerRc2Text(kCurrent, "text");
    EXPECT_EQ(EncryptText(fresh, "text", 0), "");
    EXPECT_EQ(DecryptText(fresh, anyText, 0), "<unreadable>");

    // Last and next keys alone do not make the set usable.
    CVqAgentKey rotationOnly;
    ASSERT_EQ(rotationOnly.SetLastKey(kLast.data(), 24), 0);
    ASSERT_EQ(rotationOnly.SetNextKey(kNext.data(), 24), 0);
    EXPECT_EQ(EncryptText(rotationOnly, "text", 0), "");
    EXPECT_EQ(DecryptText(rotationOnly, PeerRc2Text(kNext, "text"), 0), "<unreadable>");

    CVqAgentKey keys;
    SetAllKeys(keys);
    char out[512];
    long size = sizeof out;
    EXPECT_EQ(keys.Encrypt(nullptr, out, &size, 0), 0);
    EXPECT_EQ(keys.Encrypt("text", nullptr, &size, 0), 0);
    EXPECT_EQ(keys.Encrypt("text", out, nullptr, 0), 0);
    // A size of zero or less is a bad argument and stays as the caller gave it. This differs from
    // a positive size that is too small, which is overwritten with the size to use.
    for (long bad : {0L, -1L}) {
        size = bad;
        EXPECT_EQ(keys.Encrypt("text", out, &size, 0), 0);
        EXPECT_EQ(size, bad);
    }
    // These are the values just outside the valid selectors 0 and 1. The size has to stay
    // untouched here as well.
    for (int selector : {2, -1}) {
        size = sizeof out;
        EXPECT_EQ(keys.Encrypt("text", out, &size, selector), 0);
        EXPECT_EQ(size, static_cast<long>(sizeof out));
        EXPECT_EQ(DecryptText(keys, anyText, selector), "<unreadable>");
    }
    // Decrypt takes its buffer size by value, so unlike Encrypt it has no way to report a size and
    // signals these bad arguments through the result 0 alone.
    EXPECT_EQ(keys.Decrypt(nullptr, out, sizeof out, 0), 0);
    EXPECT_EQ(keys.Decrypt(anyText.c_str(), nullptr, sizeof out, 0), 0);
    EXPECT_EQ(keys.Decrypt(anyText.c_str(), out, 0, 0), 0);
}

TEST_F(AgentKey, SettersReadOnlyWhatTheyAreGiven)
{
    CVqAgentKey keys;
    // A null pointer is refused even with a correct length, and the set stays unusable afterwards,
    // as the empty text on the next line shows.
    EXPECT_EQ(keys.SetCurrentKey(nullptr, 24), -1);
    EXPECT_EQ(EncryptText(keys, "text", 0), "");

    // Exactly sized heap copies: a read past them is caught under ASan.
    std::unique_ptr<char[]> exact(new char[24]);
    std::memcpy(exact.get(), kCurrent.data(), 24);
    ASSERT_EQ(keys.SetCurrentKey(exact.get(), 24), 0);

    // 23 bytes is one short of a key. They come from another key than the stored one, so accepting
    // them even in part would make the check with kCurrent below fail.
    std::unique_ptr<char[]> shortKey(new char[23]);
    std::memcpy(shortKey.get(), kStranger.data(), 23);
    EXPECT_EQ(keys.SetCurrentKey(shortKey.get(), 23), -1);
    EXPECT_EQ(keys.SetStaticKey(shortKey.get(), 23), -1);
    EXPECT_EQ(keys.SetLastKey(shortKey.get(), 23), -1);
    EXPECT_EQ(keys.SetNextKey(shortKey.get(), 0), -1);
    // The refused value changed nothing.
    EXPECT_EQ(PeerRc2Read(kCurrent, EncryptText(keys, "kept", 0)), "kept");

    // A longer value gives its first 24 bytes.
    const std::string longer = kNext + "trailing bytes";
    // The 14 bytes after the key must have no effect: a peer that holds kNext alone can read the
    // text.
    ASSERT_EQ(keys.SetCurrentKey(longer.data(), static_cast<long>(longer.size())), 0);
    EXPECT_EQ(PeerRc2Read(kNext, EncryptText(keys, "first 24", 0)), "first 24");
}

TEST_F(AgentKey, KeysGoStaleThirtySecondsAfterTheLastSet)
{
    // The clock is moved by hand, so the 30-second bound can be met to the millisecond without
    // sleeping.
    ManualClock clock;
    CVqAgentKey keys;
    EXPECT_TRUE(keys.AreKeysStale());
    keys.SetLastKeyUpdateTime();  // nothing stamped yet: stays stale
    EXPECT_TRUE(keys.AreKeysStale());

    ASSERT_EQ(keys.SetCurrentKey(kCurrent.data(), 24), 0);
    // The set stamped the keys at 0. At exactly 30000 ms they still count as fresh, and at 31000
    // ms they are stale, so the bound itself belongs to the fresh side.
    clock.AdvanceMs(30000);
    EXPECT_FALSE(keys.AreKeysStale());
    clock.AdvanceMs(1000);
    EXPECT_TRUE(keys.AreKeysStale());

    // A usable set that has been stamped before can be restarted without new keys, even when it is
    // already stale.
    keys.SetLastKeyUpdateTime();
    EXPECT_FALSE(keys.AreKeysStale());
    clock.AdvanceMs(20000);
    ASSERT_EQ(keys.SetNextKey(kNext.data(), 24), 0);  // every set stamps
    // The restart came at 31000 ms and the set of the next key at 51000 ms. Now, at 71000 ms, the
    // restart is 40 seconds old but the set only 20, so the keys are fresh. At 82000 ms the set is
    // 31 seconds old and they are stale.
    clock.AdvanceMs(20000);
    EXPECT_FALSE(keys.AreKeysStale());
    clock.AdvanceMs(11000);
    EXPECT_TRUE(keys.AreKeysStale());

    // A refused value stamps nothing.
    EXPECT_EQ(keys.SetCurrentKey(kCurrent.data(), 10), -1);
    EXPECT_TRUE(keys.AreKeysStale());
}

TEST_F(AgentKey, UpdateTimeRestartsOnlyForAUsableStampedSet)
{
    ManualClock clock;
    CVqAgentKey rotationOnly;
    ASSERT_EQ(rotationOnly.SetNextKey(kNext.data(), 24), 0);
    // The set is stamped at 0 and the update is attempted at 25000 ms. At 31000 ms the keys are
    // stale; had the update counted, they would be 6 seconds old and still fresh.
    clock.AdvanceMs(25000);
    rotationOnly.SetLastKeyUpdateTime();  // not usable: no restart
    clock.AdvanceMs(6000);
    EXPECT_TRUE(rotationOnly.AreKeysStale());

    // The seed makes the static key usable but leaves no stamp, and updating the time does not
    // create a first one. Setting a key is what starts the period.
    CVqAgentKey seeded("agent seed");  // usable, never stamped
    seeded.SetLastKeyUpdateTime();
    EXPECT_TRUE(seeded.AreKeysStale());
}

TEST_F(AgentKey, UnsetOrClearedKeysAreNeitherUsedNorTried)
{
    CVqAgentKey keys;
    ASSERT_EQ(keys.SetCurrentKey(kCurrent.data(), 24), 0);
    // No static key was given: nothing may be encrypted with zeros.
    char out[256];
    long size = sizeof out;
    EXPECT_EQ(keys.Encrypt("text", out, &size, VQ_AGENT_KEY_STATIC), 0);
    // An unset key brings the size down to 0, whereas an invalid selector leaves it unchanged. The
    // set as a whole is usable here because of the current key, so the refusal concerns the static
    // slot alone.
    EXPECT_EQ(size, 0);
    // Last and next are unset: texts made with an all-zero key are forgeries.
    EXPECT_EQ(DecryptText(keys, PeerRc2Text(kZeroKey, "forged"), 0), "<unreadable>");
    EXPECT_EQ(DecryptText(keys, PeerAesText(kZeroKey, "forged"), 0), "<unreadable>");
    EXPECT_EQ(DecryptText(keys, PeerRc2Text(kZeroKey, "forged"), 1), "<unreadable>");

    const std::string text = EncryptText(keys, "before clearing", 0);
    keys.ClearKeys();
    EXPECT_EQ(DecryptText(keys, text, 0), "<unreadable>");
    EXPECT_EQ(EncryptText(keys, "after clearing", 0), "");
    // Setting the same key again makes the earlier text readable, so it was the clearing that
    // stopped it from being read. It also shows that a cleared set can be used again.
    ASSERT_EQ(keys.SetCurrentKey(kCurrent.data(), 24), 0);
    EXPECT_EQ(DecryptText(keys, text, 0), "before clearing");
}

TEST_F(AgentKey, SeedGivesTheStaticKeyItsSha1)
{
    const char* seed = "agent seed";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(seed), std::strlen(seed), digest);
    std::string expected(reinterpret_cast<char*>(digest), sizeof digest);
    // SHA-1 yields 20 bytes, fewer than a key takes, so the expected key is the digest followed by
    // zeros up to VQ_AGENT_KEY_SIZE.
    expected.resize(VQ_AGENT_KEY_SIZE, '\0');

    CVqAgentKey keys(seed);
    EXPECT_EQ(PeerRc2Read(expected, EncryptText(keys, "seeded", 1)), "seeded");
    // The seed fills the static slot and no other. A null seed, tried below, leaves even that one
    // unset.
    EXPECT_EQ(EncryptText(keys, "no current key", 0), "");
    EXPECT_TRUE(keys.AreKeysStale());

    CVqAgentKey noSeed(nullptr);
    EXPECT_EQ(EncryptText(noSeed, "text", 1), "");
}

TEST_F(AgentKey, CopiesTakeTheKeysButNotTheUpdateTime)
{
    ManualClock clock;
    CVqAgentKey original;
    SetAllKeys(original);
    const std::string text = EncryptText(original, "shared", 0);
    const std::string staticText = EncryptText(original, "static", 1);

    CVqAgentKey copy(original);
    EXPECT_EQ(DecryptText(copy, text, 0), "shared");
    EXPECT_EQ(DecryptText(copy, staticText, 1), "static");
    // The clock has not moved since the original was stamped, so the copy can be stale only
    // because it did not take over the stamp.
    EXPECT_TRUE(copy.AreKeysStale());

    CVqAgentKey assigned;
    // This gives the target a stamp and a key of its own. The assignment has to replace the key,
    // so that the text made here becomes unreadable, but leave the stamp in place.
    ASSERT_EQ(assigned.SetCurrentKey(kStranger.data(), 24), 0);
    const std::string strangerText = EncryptText(assigned, "replaced", 0);
    assigned = original;
    EXPECT_EQ(DecryptText(assigned, text, 0), "shared");
    EXPECT_EQ(DecryptText(assigned, strangerText, 0), "<unreadable>");
    EXPECT_FALSE(assigned.AreKeysStale());  // keeps its own stamp

    // Self-assignment must keep the keys. An operator that wiped its target before copying would
    // lose them at this point.
    CVqAgentKey& self = assigned;
    assigned = self;
    EXPECT_EQ(DecryptText(assigned, text, 0), "shared");

    // An empty set assigned over a usable one leaves it unusable.
    assigned = CVqAgentKey();
    EXPECT_EQ(EncryptText(assigned, "text", 0), "");
}

TEST_F(AgentKey, KeyBytesDoNotOutliveReplacementClearingOrRelease)
{
    // A key can sit in the object both as raw bytes and as a block derived from it, so the search
    // below looks for either of the two and counts one hit as a leftover.
    const CryptoProvider_Session_t derivedCurrent = DerivedBlock(kCurrent);
    const CryptoProvider_Session_t derivedStatic = DerivedBlock(kStatic);
    auto holds = [](const unsigned char* area, size_t n, const std::string& key,
                    const CryptoProvider_Session_t& derived) {
        return Contains(area, n, reinterpret_cast<const unsigned char*>(key.data()), key.size()) ||
               Contains(area, n, derived.key, 16);
    };

    // The object is built in an array the test owns, so its bytes can be scanned as plain memory,
    // even after the destructor has run. The alignas is required because an unsigned char array
    // has no alignment suited to the class.
    alignas(CVqAgentKey) unsigned char storage[sizeof(CVqAgentKey)];
    CVqAgentKey* keys = new (storage) CVqAgentKey();
    SetAllKeys(*keys);
    // Proves first that the search finds a key that is present. Without this the later checks for
    // absence would pass even if the search never matched anything.
    ASSERT_TRUE(holds(storage, sizeof storage, kCurrent, derivedCurrent));

    ASSERT_EQ(keys->SetCurrentKey(kStranger.data(), 24), 0);
    EXPECT_FALSE(holds(storage, sizeof storage, kCurrent, derivedCurrent));
    // Replacing the current key must not touch the static one, and its presence here gives meaning
    // to its absence after ClearKeys.
    ASSERT_TRUE(holds(storage, sizeof storage, kStatic, derivedStatic));

    keys->ClearKeys();
    EXPECT_FALSE(holds(storage, sizeof storage, kStatic, derivedStatic));

    SetAllKeys(*keys);
    // Ends the object's life without releasing its storage, so the four keys can still be searched
    // for. No delete may follow, since the storage is a local array.
    keys->~CVqAgentKey();
    for (const std::string* key : {&kStatic, &kLast, &kCurrent, &kNext})
        EXPECT_FALSE(holds(storage, sizeof storage, *key, DerivedBlock(*key)));
}
