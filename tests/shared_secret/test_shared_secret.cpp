// The shared-secret store of the host configuration file. Every test runs
// in its own process, so each settles its own FIPS mode.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "AesKeyWrapper.h"
#include "LumiqPrep.h"
#include "RC2CryptoProviderString.h"
#include "VqConfigFile.h"
#include "VqConfigFileManager.h"
#include "VqFips140Mode.h"
#include "VqStoredSecretForms.h"
#include "VqTempDir.h"
#include "VqTraceCapture.h"

namespace {

// The size counts the terminator, so the longest secret is one character shorter.
const int kSecretSize = CVqConfigFileManager::kSecretBufferSize;

// Comes first in each test, before a secret is stored or read, because the forms that can be read
// and written depend on the mode. A failed ASSERT here leaves only this function; the calling test
// runs on with the failure recorded.
void UseMode(FIPS140MODE mode)
{
    ASSERT_TRUE(CVqFips140Mode::SetMode(mode));
    ASSERT_EQ(Vq_LumiqPrep(), 0) << "toolkit not ready; is ZXPKIHOME set?";
}

// Both members start at values that a successful read replaces, so a read that filled in nothing
// is noticed. The zeroed buffer also lets a test check that a failed read left no part of a secret
// behind.
struct Secret {
    char text[kSecretSize] = {0};
    long time = -1;
};

// A host configuration file in a temporary directory of its own. Tests rewrite it behind the
// manager's back to play another process, and read it back from disk to see what the manager
// really wrote.
class StoreFile {
public:
    StoreFile() : path(dir.file("VqHost.conf")) {}

    // An empty argument leaves that line out entirely, which is not the same as a line with an
    // empty value. The stream is closed on return, so a manager sees the full text straight away.
    void Write(const std::string& secretLine, const std::string& timeLine)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "# agent host\nhostname=\"host1\"\n";
        if (!secretLine.empty())
            out << secretLine << "\n";
        if (!timeLine.empty())
            out << timeLine << "\n";
        // The blank line and the spaces around the equals sign show whether a write-back copies
        // foreign lines unchanged or formats them anew.
        out << "\nlast = \"kept as written\"\n";
    }
    // The secret goes in exactly as given: tagged, encrypted or plain. Encrypting it first is up
    // to the caller.
    void WriteSecret(const std::string& stored, const std::string& time)
    {
        Write("sharedsecret=\"" + stored + "\"", "sharedsecrettime=\"" + time + "\"");
    }

    std::string Text() const { return VqTempDir::read(path); }
    // Parses the file afresh on each call, so it reports what is on disk and not what a manager
    // holds. The value is copied into the returned string before the parser goes away.
    std::string Value(const char* name) const
    {
        std::string text = Text();
        CVqConfigFile file;
        EXPECT_TRUE(file.ParseText(text.data(), text.size()));
        char* value = nullptr;
        // A missing attribute gives a visible marker instead of a null pointer, so a comparison
        // fails with a readable message.
        return file.GetAttribute(name, &value) ? value : "<missing>";
    }
    // The tests borrow this pointer and never delete it.
    CVqConfigFileManager* Manager() const { return getConfigFileManager(path.c_str()); }
    /* Writes the secret, and its manager reads it into read: the manager,
       or null when either step failed. */
    CVqConfigFileManager* Loaded(const std::string& stored, const std::string& time, Secret& read)
    {
        // The file has to be in place before the manager is asked to read it.
        WriteSecret(stored, time);
        CVqConfigFileManager* manager = Manager();
        if (manager == nullptr || !manager->GetSharedSecret(read.text, read.time)) {
            // ASSERT macros can't be used in a function that returns a value, so the failure is
            // recorded by hand and callers must check for null.
            ADD_FAILURE() << "the store did not read " << stored;
            return nullptr;
        }
        return manager;
    }

    // Must stay declared before path: members are initialised in this order, and the constructor
    // builds path from dir.
    VqTempDir dir;
    std::string path;
};

// The return value and changed say different things. True with changed false means that the secret
// was acceptable but the held one stays; false means that it was refused.
bool Update(CVqConfigFileManager* manager, const char* secret, long time, bool& changed)
{
    return manager->UpdateSharedSecret(secret, time, changed);
}

/* The manager holds text, stamped time, in memory. */
void ExpectHeld(CVqConfigFileManager* manager, const char* text, long time)
{
    // Asks for the secret in memory only. GetSharedSecret would also consult the file and could
    // replace the very state being checked.
    Secret held;
    ASSERT_TRUE(manager->GetSharedSecretFromMemory(held.text, held.time));
    EXPECT_STREQ(held.text, text);
    EXPECT_EQ(held.time, time);
}

} // namespace

// ---------------------------------------------------------------------------
// The form written back, per FIPS mode and the form last read

struct FormCase {
    FIPS140MODE mode;
    const char* readForm; /* "plain", "{RC2}", "{rc2}" or "{AES}" */
    // Compared with the first five characters of the stored value, so it has to be a complete tag
    // with its braces.
    const char* writtenTag;
};

// GoogleTest finds this function by its name and uses it to show the parameter in its output. The
// case FIPS140_COMPAT with "{rc2}" prints as COMPAT_rc2.
void PrintTo(const FormCase& c, std::ostream* os)
{
    // Indexed by the mode's numeric value, so the order must match that of the FIPS140MODE
    // constants.
    static const char* const names[] = {"UNSET", "COMPAT", "MIGRATE", "ONLY"};
    std::string form = c.readForm[0] == '{' ? std::string(c.readForm).substr(1, 3) : c.readForm;
    *os << names[c.mode] << "_" << form;
}

class SecretWriteBack : public ::testing::TestWithParam<FormCase> {};

// Follows one secret through the whole cycle: read from the file, replaced in memory, written
// back, mark cleared. The state is checked after each step, since memory, file and mark change at
// different moments.
TEST_P(SecretWriteBack, NewerSecretIsStoredAndWrittenInTheProtectedForm)
{
    const FormCase& c = GetParam();
    UseMode(c.mode);
    StoreFile file;
    std::string form = c.readForm;
    // The RC2 helper is given the tag as spelled in the case, so that the lower-case form really
    // ends up in the file.
    std::string stored = form == "plain" ? "initial-secret"
                         : form == "{AES}" ? VqStoreAES("initial-secret")
                                           : VqStoreRC2("initial-secret", c.readForm);
    file.WriteSecret(stored, "100");
    const std::string before = file.Text();
    CVqConfigFileManager* manager = file.Manager();
    ASSERT_NE(manager, nullptr);

    Secret read;
    // This read does more than fetch the secret: it also tells the manager which form the file
    // uses. In COMPAT mode that decides whether {RC2} or {AES} is written later.
    ASSERT_TRUE(manager->GetSharedSecret(read.text, read.time));
    EXPECT_STREQ(read.text, "initial-secret");
    EXPECT_EQ(read.time, 100);
    // Reading alone asks for no write-back, not even when the file holds a plain secret that would
    // be stored encrypted today.
    EXPECT_FALSE(manager->ConfigFileNeedsUpdate());

    bool changed = false;
    ASSERT_TRUE(Update(manager, "handed-out-secret", 200, changed));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(manager->ConfigFileNeedsUpdate());
    // Nothing reaches the file before the write-back.
    EXPECT_EQ(file.Text(), before);

    bool written = false;
    // Writing does not clear the mark. That is the separate step after it, which a caller takes
    // only once the write has succeeded.
    ASSERT_TRUE(manager->UpdateSharedSecretToFile(written));
    EXPECT_TRUE(written);
    manager->ResetConfigFileNeedsUpdate();
    EXPECT_FALSE(manager->ConfigFileNeedsUpdate());

    std::string now = file.Value("sharedsecret");
    EXPECT_EQ(now.substr(0, 5), c.writtenTag);
    EXPECT_EQ(VqDecodeStoredSecret(now), "handed-out-secret");
    EXPECT_EQ(file.Value("sharedsecrettime"), "200");
    // Only the two secret lines changed.
    std::string text = file.Text();
    // The first 30 characters are the comment and hostname lines (13 and 17), and the two after
    // them begin the secret line. So the secret was replaced in its old place and not moved.
    EXPECT_EQ(text.substr(0, 32), "# agent host\nhostname=\"host1\"\nsh");
    // One newline ends the time line and the other is the blank line, so nothing was added between
    // the secret lines and the rest.
    EXPECT_NE(text.find("\n\nlast = \"kept as written\"\n"), std::string::npos);

    ExpectHeld(manager, "handed-out-secret", 200);
}

// COMPAT keeps {AES} if the file already had it and otherwise writes {RC2}, in upper case even
// after "{rc2}". The other two modes write {AES} whatever they read. ONLY has no RC2 row because
// it can't read that form, which the next test shows.
INSTANTIATE_TEST_SUITE_P(
    Modes, SecretWriteBack,
    ::testing::Values(FormCase{FIPS140_COMPAT, "plain", "{RC2}"},
                      FormCase{FIPS140_COMPAT, "{RC2}", "{RC2}"},
                      FormCase{FIPS140_COMPAT, "{rc2}", "{RC2}"},
                      FormCase{FIPS140_COMPAT, "{AES}", "{AES}"},
                      FormCase{FIPS140_MIGRATE, "plain", "{AES}"},
                      FormCase{FIPS140_MIGRATE, "{RC2}", "{AES}"},
                      FormCase{FIPS140_ONLY, "plain", "{AES}"},
                      FormCase{FIPS140_ONLY, "{AES}", "{AES}"}));

// ---------------------------------------------------------------------------
// Reading

TEST(SharedSecretRead, RC2SecretIsUnreadableInFipsOnlyMode)
{
    UseMode(FIPS140_ONLY);
    StoreFile file;
    // Made outside the store: the RC2 cipher itself still works here.
    CryptoProvider_Session_t record = VqTestAgentValue();
    CRC2CryptoProviderString cipher(record);
    char body[64];
    ASSERT_TRUE(cipher.Encrypt("initial-secret", body));
    // The stored value is well formed, so the failed read below is due to the mode and not to
    // damaged text.
    file.WriteSecret(std::string("{RC2}") + body, "100");
    CVqConfigFileManager* manager = file.Manager();
    ASSERT_NE(manager, nullptr);
    Secret read;
    EXPECT_FALSE(manager->GetSharedSecret(read.text, read.time));
    // Compares the full buffer and not just the text up to the first zero byte, so plaintext left
    // further back would show too.
    EXPECT_EQ(std::string(read.text, kSecretSize), std::string(kSecretSize, '\0'));
}

TEST(SharedSecretRead, MissingEmptyOrDamagedSecretsFail)
{
    UseMode(FIPS140_COMPAT);
    StoreFile file;
    file.Write("", "");
    CVqConfigFileManager* manager = file.Manager();
    ASSERT_NE(manager, nullptr);
    Secret read;
    const std::string damaged = VqStoreAES("initial-secret");
    // In turn: no line, an empty value, an AES text that is too short, an AES text with its last
    // eight characters replaced, and an RC2 text of forty letters A. The fourth keeps its length,
    // so a length check alone would not catch it.
    const std::string lines[] = {
        "", "sharedsecret=\"\"", "sharedsecret=\"{AES}short\"",
        "sharedsecret=\"" + damaged.substr(0, damaged.size() - 8) + "AAAAAAA=\"",
        "sharedsecret=\"{RC2}" + std::string(40, 'A') + "\""};
    for (const std::string& line : lines) {
        // The time line is valid in each round, so only the secret can cause the failure. The same
        // manager is used throughout and has to look at the file again on every call.
        file.Write(line, "sharedsecrettime=\"5\"");
        EXPECT_FALSE(manager->GetSharedSecret(read.text, read.time)) << line;
    }
    Secret none;
    // None of the failed reads may have put anything into memory.
    EXPECT_FALSE(manager->GetSharedSecretFromMemory(none.text, none.time));

    char out[kSecretSize];
    // Filled with a visible character, because only then can the test see that the failed call
    // below cleared the whole buffer.
    std::memset(out, 'x', sizeof out);
    EXPECT_FALSE(manager->DecryptSecret("{AES}AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", out, sizeof out));
    EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '\0'));
    EXPECT_FALSE(manager->DecryptSecret(nullptr, out, sizeof out));
    // "plain" takes six bytes with its terminator: a size of 5 is refused and 6 is just enough.
    EXPECT_FALSE(manager->DecryptSecret("plain", out, 5));
    EXPECT_TRUE(manager->DecryptSecret("plain", out, 6));
    EXPECT_STREQ(out, "plain");
}

TEST(SharedSecretRead, NewerSecretInMemoryWinsOverTheFile)
{
    UseMode(FIPS140_COMPAT);
    StoreFile file;
    Secret read;
    CVqConfigFileManager* manager = file.Loaded("initial-secret", "100", read);
    ASSERT_NE(manager, nullptr);
    bool changed = false;
    // Changes memory only. The file still says 100, so the two now disagree and the read below has
    // to choose.
    ASSERT_TRUE(Update(manager, "newer-secret", 300, changed));

    VqTraceCapture capture;
    capture.TraceAll();
    Secret again;
    ASSERT_TRUE(manager->GetSharedSecret(again.text, again.time));
    EXPECT_STREQ(again.text, "newer-secret");
    EXPECT_EQ(again.time, 300);
    bool traced = false;
    for (const auto& record : capture.Records()) {
        EXPECT_EQ(record.component, 0x04020000u);
        // Looking for the prefix from position 0 only and finding it at 0 means that the name
        // starts with it.
        EXPECT_EQ(record.name.rfind("CVqConfigFileManager::", 0), 0u) << record.name;
        EXPECT_EQ(record.message.find("secret-"), std::string::npos) << record.message;
        // Each matching record sets the flag anew, so the last one from GetSharedSecret decides
        // the result.
        if (record.name == "CVqConfigFileManager::GetSharedSecret")
            traced = record.message ==
                     "Shared secret in memory is latest then the one in host file. Returning "
                     "shared secret from memory.";
    }
    EXPECT_TRUE(traced);
}

// A newer secret written into the file by someone else is taken up.
TEST(SharedSecretRead, NewerSecretInTheFileReplacesMemory)
{
    UseMode(FIPS140_MIGRATE);
    StoreFile file;
    Secret read;
    CVqConfigFileManager* manager = file.Loaded(VqStoreAES("initial-secret"), "100", read);
    ASSERT_NE(manager, nullptr);
    file.WriteSecret(VqStoreAES("rotated-secret"), "400");
    // The manager holds time 100 and the file now says 400, so the file wins and memory follows
    // it.
    ASSERT_TRUE(manager->GetSharedSecret(read.text, read.time));
    EXPECT_STREQ(read.text, "rotated-secret");
    ExpectHeld(manager, "rotated-secret", 400);
}

// ---------------------------------------------------------------------------
// Update rules

TEST(SharedSecretUpdate, OnlyADifferentStrictlyNewerSecretReplacesTheHeldOne)
{
    UseMode(FIPS140_COMPAT);
    StoreFile file;
    Secret read;
    CVqConfigFileManager* manager = file.Loaded("initial-secret", "100", read);
    ASSERT_NE(manager, nullptr);

    // The held secret is "initial-secret" at 100. The cases are the same secret with a newer time,
    // another secret with an equal time, and another one that is older. None is an error, so
    // Update returns true for all three.
    struct {
        const char* secret;
        long time;
    } unchangedCases[] = {{"initial-secret", 500}, {"other-secret", 100}, {"other-secret", 99}};
    for (const auto& c : unchangedCases) {
        bool changed = false;
        EXPECT_TRUE(Update(manager, c.secret, c.time, changed)) << c.secret << " " << c.time;
        EXPECT_FALSE(changed);
        EXPECT_FALSE(manager->ConfigFileNeedsUpdate());
    }
    // Starts as true so that the refused call has to set it to false itself.
    bool changed = true;
    EXPECT_FALSE(Update(manager, "", 500, changed));
    EXPECT_FALSE(changed);
    EXPECT_FALSE(Update(manager, nullptr, 500, changed));
    // This secret has kSecretSize characters, one too many, because the terminator would no longer
    // fit.
    EXPECT_FALSE(Update(manager, std::string(kSecretSize, 's').c_str(), 500, changed));

    // The time must still be 100 as well: the first case offered the held secret with time 500,
    // and that must not move it.
    ExpectHeld(manager, "initial-secret", 100);
}

// The longest secret a handshake hands out has a stored form longer than
// the secret buffer; it must still come back from memory and the file.
TEST(SharedSecretUpdate, LongestSecretRoundTrips)
{
    UseMode(FIPS140_MIGRATE);
    StoreFile file;
    Secret read;
    CVqConfigFileManager* manager = file.Loaded("initial-secret", "100", read);
    ASSERT_NE(manager, nullptr);

    const std::string longest(kSecretSize - 1, 'L');
    bool changed = false;
    ASSERT_TRUE(Update(manager, longest.c_str(), 200, changed));
    ASSERT_TRUE(changed);
    Secret held;
    ASSERT_TRUE(manager->GetSharedSecretFromMemory(held.text, held.time));
    EXPECT_EQ(held.text, longest);
    bool written = false;
    ASSERT_TRUE(manager->UpdateSharedSecretToFile(written));
    EXPECT_TRUE(written);
    // Confirms that the case is the intended one. A stored form that fitted into kSecretSize would
    // not show whether the manager copes with longer text.
    EXPECT_GT(file.Value("sharedsecret").size(), static_cast<size_t>(kSecretSize));
    EXPECT_EQ(VqDecodeStoredSecret(file.Value("sharedsecret")), longest);
    ASSERT_TRUE(manager->GetSharedSecret(read.text, read.time));
    EXPECT_EQ(read.text, longest);
}

// Times are unsigned 32-bit values on the wire: those from 2038 on are
// written without a sign, and a negative time an older writer stored reads
// as the same unsigned value.
TEST(SharedSecretUpdate, TimesAfter2038AreWrittenUnsigned)
{
    UseMode(FIPS140_COMPAT);
    StoreFile file;
    const long after2038 = 2200000000L;
    Secret read;
    // -2094967296 + 4294967296 is 2200000000, so the negative text in the file and after2038 are
    // the same moment.
    CVqConfigFileManager* manager = file.Loaded("initial-secret", "-2094967296", read);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(read.time, after2038);

    bool changed = false;
    // One second older than the held time, so it is ignored. Had the held time stayed negative,
    // this one would have counted as newer.
    ASSERT_TRUE(Update(manager, "newer-secret", after2038 - 1, changed));
    EXPECT_FALSE(changed);
    // The same time sign-extended from 32 bits is not newer either.
    ASSERT_TRUE(Update(manager, "newer-secret", -2094967296L, changed));
    EXPECT_FALSE(changed);
    // Now the time really is newer, and 2200000100 must appear in the file without a sign.
    ASSERT_TRUE(Update(manager, "newer-secret", after2038 + 100, changed));
    ASSERT_TRUE(changed);
    bool written = false;
    ASSERT_TRUE(manager->UpdateSharedSecretToFile(written));
    EXPECT_TRUE(written);
    EXPECT_EQ(file.Value("sharedsecrettime"), "2200000100");

    // Missing or unreadable times count as 0, the lowest unsigned time, so a secret with a real
    // time is newer.
    EXPECT_EQ(CVqConfigFileManager::ParseSecretTime(nullptr), 0);
    EXPECT_EQ(CVqConfigFileManager::ParseSecretTime(""), 0);
    EXPECT_EQ(CVqConfigFileManager::ParseSecretTime("junk"), 0);
    EXPECT_EQ(CVqConfigFileManager::ParseSecretTime("4294967295"), 4294967295L);
    // -1 + 4294967296 gives the largest 32-bit value, which equals the parsed result above.
    EXPECT_EQ(CVqConfigFileManager::NormalizeSecretTime(-1), 4294967295L);
}

// ---------------------------------------------------------------------------
// Write-back

TEST(SharedSecretWriteBack, FileAlreadyHoldingANewerSecretIsLeftAlone)
{
    UseMode(FIPS140_COMPAT);
    StoreFile file;
    Secret read;
    CVqConfigFileManager* manager = file.Loaded("initial-secret", "100", read);
    ASSERT_NE(manager, nullptr);
    bool changed = false;
    ASSERT_TRUE(Update(manager, "handed-out-secret", 200, changed));

    // Another agent process wrote a newer secret meanwhile.
    file.WriteSecret(VqStoreRC2("from-another-process"), "300");
    const std::string before = file.Text();
    // Starts as true, so the call has to report for itself that it wrote nothing.
    bool written = true;
    // True because nothing went wrong: the file's time 300 beats the 200 in memory, so there was
    // nothing to write. Callers learn from written whether the file changed.
    ASSERT_TRUE(manager->UpdateSharedSecretToFile(written));
    EXPECT_FALSE(written);
    EXPECT_EQ(file.Text(), before);
    // The mark can be cleared although this process wrote nothing, since the file is already ahead
    // of the handed-out secret. Otherwise the write-back would be tried again and again.
    manager->ResetConfigFileNeedsUpdate();
    EXPECT_FALSE(manager->ConfigFileNeedsUpdate());

    // The same secret with an older time in the file is up to date as well.
    file.WriteSecret(VqStoreRC2("handed-out-secret"), "1");
    ASSERT_TRUE(manager->UpdateSharedSecretToFile(written));
    EXPECT_FALSE(written);
}

TEST(SharedSecretWriteBack, FileWithoutSecretGetsOne)
{
    UseMode(FIPS140_MIGRATE);
    StoreFile file;
    Secret read;
    CVqConfigFileManager* manager = file.Loaded("initial-secret", "100", read);
    ASSERT_NE(manager, nullptr);
    bool changed = false;
    ASSERT_TRUE(Update(manager, "handed-out-secret", 200, changed));
    // Takes both secret lines out of the file after the manager has read them, so the write-back
    // finds no line to replace.
    file.Write("", "");
    bool written = false;
    ASSERT_TRUE(manager->UpdateSharedSecretToFile(written));
    EXPECT_TRUE(written);
    EXPECT_EQ(VqDecodeStoredSecret(file.Value("sharedsecret")), "handed-out-secret");
    EXPECT_EQ(file.Value("sharedsecrettime"), "200");
    // With no old line to replace, the secret is added after the last line, and the text before it
    // stays as it was.
    EXPECT_NE(file.Text().find("\nlast = \"kept as written\"\nsharedsecret=\"{AES}"),
              std::string::npos);
}

TEST(SharedSecretWriteBack, FailedWriteKeepsTheMarkAndLogsOncePerMark)
{
    UseMode(FIPS140_COMPAT);
    StoreFile file;
    Secret read;
    CVqConfigFileManager* manager = file.Loaded("initial-secret", "100", read);
    ASSERT_NE(manager, nullptr);
    bool written = true;
    // Nothing held that is newer: still nothing to write.
    ASSERT_TRUE(manager->UpdateSharedSecretToFile(written));
    EXPECT_FALSE(written);

    bool changed = false;
    ASSERT_TRUE(Update(manager, "handed-out-secret", 200, changed));
    // Already set before any write has failed: a new mark allows one log entry, and the service
    // asks this flag before it logs.
    EXPECT_TRUE(manager->WriteErrorToLog());
    ASSERT_EQ(::unlink(file.path.c_str()), 0);
    // A real failure returns false, unlike the case above where there was nothing to write. In
    // both cases written is false, so the return value is what tells them apart.
    EXPECT_FALSE(manager->UpdateSharedSecretToFile(written));
    EXPECT_FALSE(written);
    // The mark must outlive the failure, or the secret would stay in memory only and be lost when
    // the process ends.
    EXPECT_TRUE(manager->ConfigFileNeedsUpdate());
    // Clears only the permission to log. The mark stays, so later attempts go on without another
    // log entry.
    manager->ResetWriteErrorToLog();
    EXPECT_FALSE(manager->WriteErrorToLog());

    // The file comes back; the pending secret reaches it.
    file.WriteSecret("initial-secret", "100");
    // No new Update is needed: the pending secret of time 200 is still held and newer than the 100
    // in the restored file.
    ASSERT_TRUE(manager->UpdateSharedSecretToFile(written));
    EXPECT_TRUE(written);
    EXPECT_EQ(VqDecodeStoredSecret(file.Value("sharedsecret")), "handed-out-secret");
}

// A secret handed out between the write-back and the clearing of the mark
// stays marked, so it reaches the file on the next tick.
TEST(SharedSecretWriteBack, SecretArrivingDuringTheWriteBackStaysMarked)
{
    UseMode(FIPS140_COMPAT);
    StoreFile file;
    Secret read;
    CVqConfigFileManager* manager = file.Loaded("initial-secret", "100", read);
    ASSERT_NE(manager, nullptr);
    bool changed = false;
    ASSERT_TRUE(Update(manager, "second-secret", 200, changed));
    bool written = false;
    ASSERT_TRUE(manager->UpdateSharedSecretToFile(written));
    ASSERT_TRUE(Update(manager, "third-secret", 300, changed));
    // The file has the second secret at 200 while memory already holds the third at 300. Clearing
    // the mark regardless would leave the third one out of the file.
    manager->ResetConfigFileNeedsUpdate();
    EXPECT_TRUE(manager->ConfigFileNeedsUpdate());

    ASSERT_TRUE(manager->UpdateSharedSecretToFile(written));
    EXPECT_TRUE(written);
    // This time the file and memory agree, so the same call does clear the mark.
    manager->ResetConfigFileNeedsUpdate();
    EXPECT_FALSE(manager->ConfigFileNeedsUpdate());
    EXPECT_EQ(VqDecodeStoredSecret(file.Value("sharedsecret")), "third-secret");
    EXPECT_EQ(file.Value("sharedsecrettime"), "300");
}

TEST(SharedSecretWriteBack, TracesTheStepsAndNeverTheSecret)
{
    UseMode(FIPS140_COMPAT);
    StoreFile file;
    Secret read;
    CVqConfigFileManager* manager = file.Loaded("initial-secret", "100", read);
    ASSERT_NE(manager, nullptr);

    // Started after the load, so that the records begin with the update and the list below needs
    // no entries for reading the file.
    VqTraceCapture capture;
    capture.TraceAll();
    bool changed = false;
    ASSERT_TRUE(Update(manager, "handed-out-secret", 200, changed));
    bool written = false;
    ASSERT_TRUE(manager->UpdateSharedSecretToFile(written));
    manager->ResetConfigFileNeedsUpdate();

    std::vector<std::string> seen;
    for (const auto& record : capture.Records()) {
        EXPECT_EQ(record.component, 0x04020000u);
        EXPECT_EQ(record.message.find("secret-"), std::string::npos);
        EXPECT_EQ(record.message.find("handed-out"), std::string::npos);
        // Cuts the class name off each record. It relies on names being at least as long as that
        // prefix, as substr throws when it starts past the end.
        seen.push_back(record.name.substr(std::strlen("CVqConfigFileManager::")) + ": " +
                       record.message);
    }
    // The order counts. The write-back fetches the held secret before it reports its own start, so
    // the GetSharedSecretFromMemory record comes ahead of it.
    const std::vector<std::string> expected = {
        "UpdateSharedSecretToMemory: Starting to Update shared secret in memory",
        "UpdateSharedSecretToMemory: Successfully updated the shared secret in memory",
        "SetConfigFileNeedsUpdate: Setting m_bSecretNeedsUpdatedToFile flag to true",
        "GetSharedSecretFromMemory: Successfully got the shared secret from memory",
        "UpdateSharedSecretToFile: Starting to update shared secret to file",
        "UpdateSharedSecretToFile: Successfully updated shared secret to file",
        "ResetConfigFileNeedsUpdate: Resetting m_bSecretNeedsUpdatedToFile flag to false"};
    EXPECT_EQ(seen, expected);
}

// ---------------------------------------------------------------------------
// Forms and sizes

TEST(SharedSecretForms, NothingIsEncryptedBeforeAFormWasRead)
{
    UseMode(FIPS140_COMPAT);
    // Made directly and without a file, so no form has been read yet and none can have been
    // remembered.
    CVqConfigFileManager manager;
    char out[kSecretSize];
    // -1 stands for "no form known yet", and a caller must not use it as a buffer size.
    EXPECT_EQ(manager.GetEncryptedLength("secret"), -1);
    EXPECT_FALSE(manager.EncryptSecret("secret", out, sizeof out));

    // Once a plain secret was read, the stored form is "{RC2}" all the same.
    ASSERT_TRUE(manager.DecryptSecret("plain-secret", out, sizeof out));
    int size = manager.GetEncryptedLength("secret");
    // Five characters for the tag plus the wrapped size of the six-character secret. The size
    // comes from the AES wrapper's formula although the tag written here is {RC2}.
    EXPECT_EQ(size, 5 + CAesKeyWrapper::WrapAsciiResultSize(6, true));
    // One byte less than the reported length is refused, and exactly that length is enough, so
    // callers can allocate by GetEncryptedLength.
    EXPECT_FALSE(manager.EncryptSecret("secret", out, size - 1));
    ASSERT_TRUE(manager.EncryptSecret("secret", out, size));
    EXPECT_EQ(std::string(out, 5), "{RC2}");
    EXPECT_EQ(VqDecodeStoredSecret(out), "secret");
}

// One thread plays the service that writes back while four others hand out secrets. The outcome
// has to be the same however the threads interleave.
TEST(SharedSecretConcurrency, HandshakesAndWriteBackOnManyThreads)
{
    UseMode(FIPS140_MIGRATE);
    StoreFile file;
    Secret read;
    CVqConfigFileManager* manager = file.Loaded("initial-secret", "100", read);
    ASSERT_NE(manager, nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread service([&] {
        while (!stop.load()) {
            if (manager->ConfigFileNeedsUpdate()) {
                bool written = false;
                // The mark is cleared only after a successful write. After a failure it stays set,
                // and the loop tries again.
                if (manager->UpdateSharedSecretToFile(written))
                    manager->ResetConfigFileNeedsUpdate();
                else
                    ++failures;
            }
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> handshakes;
    for (int t = 0; t < 4; ++t) {
        handshakes.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                Secret held;
                if (!manager->GetSharedSecretFromMemory(held.text, held.time))
                    ++failures;
                std::string secret = "secret-" + std::to_string(t) + "-" + std::to_string(i);
                bool changed = false;
                // The times are unique: round i of thread t uses 1000 + i * 4 + t with t from 0 to
                // 3, so they run from 1000 to 1079 without a tie. An update that arrives late is
                // ignored but still returns true, so it is no failure.
                if (!Update(manager, secret.c_str(), 1000 + i * 4 + t, changed))
                    ++failures;
            }
        });
    }
    // Joined before the wait on the mark, because a running handshake could set it again after it
    // was seen clear.
    for (std::thread& thread : handshakes)
        thread.join();
    // Let the service thread catch up with the last secret.
    while (manager->ConfigFileNeedsUpdate())
        std::this_thread::yield();
    // Set only once the mark is gone. An earlier stop could end the service thread with the last
    // secret not yet in the file.
    stop = true;
    service.join();

    EXPECT_EQ(failures.load(), 0);
    Secret held;
    ASSERT_TRUE(manager->GetSharedSecretFromMemory(held.text, held.time));
    // 1000 + 76 + 3 = 1079, the highest time handed out, which belongs to thread 3 in its last
    // round. That secret must win in memory and in the file.
    EXPECT_EQ(held.time, 1000 + 19 * 4 + 3);
    EXPECT_STREQ(held.text, "secret-3-19");
    EXPECT_EQ(VqDecodeStoredSecret(file.Value("sharedsecret")), "secret-3-19");
    EXPECT_EQ(file.Value("sharedsecrettime"), std::to_string(held.time));
}
