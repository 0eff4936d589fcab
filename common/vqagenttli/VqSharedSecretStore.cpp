/*
 * Keeps the shared secret protected in memory and in the host configuration file, and reconciles
 * the two by their times. DecryptSecret picks the cipher from a text's tag and remembers that
 * form, which formToWrite later uses to choose the form EncryptSecret produces. New secrets enter
 * through UpdateSharedSecret, which marks the file as owing a write; UpdateSharedSecretToFile pays
 * it, and ResetConfigFileNeedsUpdate drops the mark only if no newer secret has arrived. The
 * members are guarded by m_mutex, which nested calls take again, so it has to be recursive.
 */
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "AesKeyWrapper.h"
#include "RC2CryptoProviderString.h"
#include "VqConfigFileManager.h"
#include "VqConfigText.h"
#include "VqDecimalText.h"
#include "VqFips140Mode.h"
#include "VqSecretBuffer.h"
#include "VqSecureZero.h"
#include "VqTraceComponents.h"
#include "VqTraceRecord.h"

/* The shared-secret store of the host configuration file manager. */

#define VQ_STORE_TRACE(operation, ...)                                                      \
    VQ_TRACE_MSG(VQ_TC_CLUSTER, "CVqConfigFileManager::" operation, __VA_ARGS__)

namespace {

const char kSecretKey[] = "sharedsecret";
const char kSecretTimeKey[] = "sharedsecrettime";
const char kRC2Tag[] = "{RC2}";
const char kRC2TagLower[] = "{rc2}";
const char kAESTag[] = "{AES}";
// The tags are all five characters long, so one length serves to compare them and to skip them.
const std::size_t kTagLength = 5;
const int kSecretSize = CVqConfigFileManager::kSecretBufferSize;
const int kKeyEncryptionKeyBytes = 16;

/* The FIPS mode decides every form, so it is settled (and told to the
   companion library) before a secret is encrypted or decrypted. */
void settleFipsMode()
{
    CVqFips140Mode::resolveSetting();
    CVqFips140Mode::PublishToSharedLib();
}

/* The agent value, the host-bound key of both protected forms. */
class AgentValue {
public:
    AgentValue()
    {
        std::memset(&m_record, 0, sizeof m_record);
        CRC2CryptoProviderString::GetAgentValue(&m_record);
    }
    ~AgentValue() { VqSecureZero(&m_record, sizeof m_record); }
    AgentValue(const AgentValue&) = delete;
    AgentValue& operator=(const AgentValue&) = delete;

    CryptoProvider_Session_t& record() { return m_record; }
    /* Drops the key material as soon as a cipher holds its own copy. */
    void wipe() { VqSecureZero(&m_record, sizeof m_record); }

private:
    CryptoProvider_Session_t m_record;
};

/* A key wrapper holding the first 16 bytes of the agent value. */
bool setAgentWrappingKey(CAesKeyWrapper& wrapper)
{
    AgentValue value;
    int result = wrapper.SetWrappingKey(value.record().key, kKeyEncryptionKeyBytes);
    value.wipe();
    return result == 0;
}

bool startsWith(const char* text, const char* tag)
{
    return std::strncmp(text, tag, kTagLength) == 0;
}

/* Decrypts the text behind a tag into a work buffer sized for it, then
   copies a plaintext that fits into out (outSize bytes). */
bool decryptTagged(const char* body, bool rc2, char* out, int outSize)
{
    // Sized from the encoded text rather than from outSize, so a plaintext too long for the caller
    // is measured here and never written to out.
    VqSecretBuffer work(std::strlen(body) + 1);
    if (!work.ok())
        return false;
    bool ok = false;
    if (rc2) {
        AgentValue value;
        CRC2CryptoProviderString cipher(value.record());
        value.wipe();
        ok = cipher.Decrypt(body, work.text());
    } else {
        CAesKeyWrapper wrapper;
        ok = setAgentWrappingKey(wrapper) &&
             wrapper.UnwrapAscii(body, work.data()) >= 0;
    }
    if (!ok)
        return false;
    std::size_t length = std::strlen(work.text());
    // Equal lengths are refused too, because the terminator needs a byte: 255 characters fit a
    // 256-byte out, 256 do not.
    if (length >= static_cast<std::size_t>(outSize))
        return false;
    std::memcpy(out, work.text(), length + 1);
    return true;
}

/* A held plain secret of kSecretSize bytes, wiped on every path. */
class PlainSecret {
public:
    PlainSecret() { std::memset(m_text, 0, sizeof m_text); }
    ~PlainSecret() { VqSecureZero(m_text, sizeof m_text); }
    PlainSecret(const PlainSecret&) = delete;
    PlainSecret& operator=(const PlainSecret&) = delete;
    char* text() { return m_text; }

private:
    char m_text[kSecretSize];
};

/* The secret's time in a parsed file; missing or empty counts as 0. */
long storedSecretTime(CVqConfigFile& file)
{
    char* text = nullptr;
    return file.GetAttribute(kSecretTimeKey, &text) ? CVqConfigFileManager::ParseSecretTime(text)
                                                    : 0;
}

} // namespace

long CVqConfigFileManager::NormalizeSecretTime(long time)
{
    if (time >= 0)
        return time;
    // Reads a time that was stored as a negative 32-bit number as unsigned. With a 64-bit long,
    // -2147483648 becomes 2147483648, so it still compares as later than the times before it.
    return static_cast<long>(static_cast<std::uint32_t>(static_cast<unsigned long>(time)));
}

long CVqConfigFileManager::ParseSecretTime(const char* text)
{
    if (text == nullptr || text[0] == '\0')
        return 0;
    errno = 0;
    long long value = std::strtoll(text, nullptr, 10);
    // Values out of range count as 0, like a missing time, and so lose to any positive one. The
    // LONG_MAX and LONG_MIN tests matter where long is narrower than long long.
    if (errno == ERANGE || value > LONG_MAX || value < LONG_MIN)
        return 0;
    return NormalizeSecretTime(static_cast<long>(value));
}

// The form last met by DecryptSecret decides, except that FIPS mode forces AES. While no form is
// set nothing can be encrypted, since GetEncryptedLength then returns -1.
CVqConfigFileManager::SecretForm CVqConfigFileManager::formToWrite() const
{
    if (m_secretForm == kFormUnset)
        return kFormUnset;
    if (CVqFips140Mode::WantsFips() || m_secretForm == kFormAES)
        return kFormAES;
    // A secret last read in the clear is written back protected: every
    // reader of the file accepts "{RC2}" outside FIPS mode.
    return kFormRC2;
}

// Returns the bytes EncryptSecret demands for this secret, tag included, or -1 when there is no
// secret, no form to write, or the size exceeds an int.
int CVqConfigFileManager::GetEncryptedLength(const char* secret)
{
    settleFipsMode();
    KivAutoLock hold(m_mutex);
    if (secret == nullptr || formToWrite() == kFormUnset)
        return -1;
    std::size_t n = std::strlen(secret);
    if (n > static_cast<std::size_t>(INT_MAX))
        return -1;
    // The key-wrap text size also bounds the "{RC2}" text of the secret.
    int textSize = CAesKeyWrapper::WrapAsciiResultSize(static_cast<int>(n), true);
    if (textSize < 0 || static_cast<long long>(textSize) + kTagLength > INT_MAX)
        return -1;
    return textSize + static_cast<int>(kTagLength);
}

bool CVqConfigFileManager::EncryptSecret(const char* secret, char* out, int outSize)
{
    settleFipsMode();
    KivAutoLock hold(m_mutex);
    if (secret == nullptr || out == nullptr)
        return false;
    // Measured again under the lock, so a caller's size that no longer suffices is refused before
    // anything is written to out.
    int needed = GetEncryptedLength(secret);
    if (needed < 1 || outSize < needed)
        return false;
    int n = static_cast<int>(std::strlen(secret));
    bool ok = false;
    if (formToWrite() == kFormAES) {
        CAesKeyWrapper wrapper;
        // The tag goes in ahead of the cipher text; should the cipher fail, the wipe below removes
        // both, so out never keeps a tag with no valid text behind it.
        std::memcpy(out, kAESTag, kTagLength);
        ok = setAgentWrappingKey(wrapper) &&
             wrapper.WrapAscii(reinterpret_cast<const unsigned char*>(secret), n,
                               out + kTagLength, outSize - static_cast<int>(kTagLength),
                               true) > 0;
    } else {
        AgentValue value;
        CRC2CryptoProviderString cipher(value.record());
        value.wipe();
        std::memcpy(out, kRC2Tag, kTagLength);
        ok = cipher.Encrypt(secret, out + kTagLength, static_cast<uint32_t>(n));
    }
    if (!ok)
        VqSecureZero(out, static_cast<std::size_t>(outSize));
    return ok;
}

// Besides decrypting, this sets m_secretForm and so the form of the next write. The form is noted
// before the cipher runs, which means that a failed attempt changes it as well.
bool CVqConfigFileManager::DecryptSecret(const char* text, char* out, int outSize)
{
    settleFipsMode();
    KivAutoLock hold(m_mutex);
    if (text == nullptr || out == nullptr || outSize < 1)
        return false;
    bool ok = false;
    if (startsWith(text, kRC2Tag) || startsWith(text, kRC2TagLower)) {
        // A refused RC2 text leaves m_secretForm as it was, so it does not influence later writes.
        if (CVqFips140Mode::IsFipsOnly()) {
            ok = false;
        } else {
            m_secretForm = kFormRC2;
            ok = decryptTagged(text + kTagLength, true, out, outSize);
        }
    } else if (startsWith(text, kAESTag)) {
        m_secretForm = kFormAES;
        ok = decryptTagged(text + kTagLength, false, out, outSize);
    } else {
        // An untagged text is taken as the secret itself. One that would not fit with its
        // terminator returns early, leaving out and the remembered form untouched.
        if (std::strlen(text) >= static_cast<std::size_t>(outSize))
            return false;
        m_secretForm = kFormPlain;
        std::strcpy(out, text);
        ok = true;
    }
    if (!ok)
        VqSecureZero(out, static_cast<std::size_t>(outSize));
    return ok;
}

// The caller's out must have room for kSecretSize bytes. The time is assigned only on success.
bool CVqConfigFileManager::GetSharedSecretFromMemory(char* out, long& time)
{
    KivAutoLock hold(m_mutex);
    if (out == nullptr || m_encryptedSecret == nullptr)
        return false;
    if (!DecryptSecret(m_encryptedSecret, out, kSecretSize)) {
        VQ_STORE_TRACE("GetSharedSecretFromMemory",
                       "Decryption failed. Faile to get shared secret from memory");
        return false;
    }
    time = m_secretTime;
    VQ_STORE_TRACE("GetSharedSecretFromMemory", "Successfully got the shared secret from memory");
    return true;
}

// Returning true means that memory holds a usable secret, not that this one was taken; changed
// tells that. It is only ever set to true here, so the caller must clear it first.
bool CVqConfigFileManager::UpdateSharedSecretToMemory(const char* secret, long& time,
                                                      bool& changed)
{
    KivAutoLock hold(m_mutex);
    VQ_STORE_TRACE("UpdateSharedSecretToMemory", "Starting to Update shared secret in memory");
    if (secret == nullptr || std::strlen(secret) >= static_cast<std::size_t>(kSecretSize))
        return false;
    long newTime = NormalizeSecretTime(time);
    if (m_encryptedSecret != nullptr) {
        PlainSecret held;
        if (!DecryptSecret(m_encryptedSecret, held.text(), kSecretSize)) {
            VQ_STORE_TRACE("UpdateSharedSecretToMemory",
                           "Failed to decrypt the Shared secret in memory.");
            return false;
        }
        // The new secret must differ and be strictly newer. With a held time of 100, an offer at
        // 100 is ignored and one at 101 replaces it. An identical secret with a later time leaves
        // the held time as it is.
        if (std::strcmp(held.text(), secret) == 0 || m_secretTime >= newTime) {
            VQ_STORE_TRACE("UpdateSharedSecretToMemory",
                           "Memory already contains the updated shared secret. No need to "
                           "perform the update.");
            return true;
        }
    }
    // m_mutex stays held from here through EncryptSecret, so no other thread can change
    // m_secretForm between measuring and encrypting.
    int size = GetEncryptedLength(secret);
    if (size < 1)
        return false;
    char* stored = new (std::nothrow) char[size]();
    if (stored == nullptr)
        return false;
    if (!EncryptSecret(secret, stored, size)) {
        // The secret held so far still works for the next handshake; only
        // the new one is given up.
        VqSecureZero(stored, static_cast<std::size_t>(size));
        delete[] stored;
        VQ_STORE_TRACE("UpdateSharedSecretToMemory",
                       "Shared Secret failed to update in memory since the encryption failed.");
        return false;
    }
    // The old text is freed only once the new one is complete, so each failure above leaves the
    // held secret and its time in place.
    VqConfigFreeText(m_encryptedSecret);
    m_encryptedSecret = stored;
    m_secretTime = newTime;
    // UpdateSharedSecretToFile records this count when it succeeds; a difference later shows that
    // memory has moved on since.
    ++m_secretGeneration;
    changed = true;
    VQ_STORE_TRACE("UpdateSharedSecretToMemory",
                   "Successfully updated the shared secret in memory");
    return true;
}

bool CVqConfigFileManager::UpdateSharedSecret(const char* secret, long& time, bool& changed)
{
    changed = false;
    if (secret == nullptr || secret[0] == '\0')
        return false;
    KivAutoLock hold(m_mutex);
    if (!UpdateSharedSecretToMemory(secret, time, changed))
        return false;
    // Marked under the same lock as the update, so no other thread sees the new secret in memory
    // without the mark. A secret that was not taken causes no write.
    if (changed)
        SetConfigFileNeedsUpdate();
    return true;
}

bool CVqConfigFileManager::readSecretLocked(CVqConfigFile& file, char* out, long& time)
{
    char* value = nullptr;
    if (!file.GetAttribute(kSecretKey, &value) || value == nullptr || value[0] == '\0')
        return false;
    // An empty secret can authenticate nothing.
    if (!DecryptSecret(value, out, kSecretSize) || out[0] == '\0') {
        // DecryptSecret returns without wiping when a plain text is too long, so out is cleared
        // here for every failed decryption.
        VqSecureZero(out, kSecretSize);
        return false;
    }
    time = storedSecretTime(file);
    return true;
}

// A readable secret in the file is required: without one this fails even if memory holds a secret.
// Otherwise the later of the two is returned, and out must have room for kSecretSize bytes.
bool CVqConfigFileManager::GetSharedSecret(char* out, long& time)
{
    if (out == nullptr)
        return false;
    KivAutoLock hold(m_mutex);
    CVqConfigFile* file = GetConfigFile(false);
    if (file == nullptr)
        return false;
    long fileTime = 0;
    if (!readSecretLocked(*file, out, fileTime)) {
        ReleaseConfigFile(&file, false);
        return false;
    }
    time = fileTime;
    {
        PlainSecret memory;
        long memoryTime = 0;
        // Memory wins only if it differs and is strictly newer: file time 100 against memory time
        // 200 returns the memory secret, while equal times return the file's.
        if (GetSharedSecretFromMemory(memory.text(), memoryTime) &&
            std::strcmp(memory.text(), out) != 0 && fileTime < memoryTime) {
            VQ_STORE_TRACE("GetSharedSecret",
                           "Shared secret in memory is latest then the one in host file. "
                           "Returning shared secret from memory.");
            std::memcpy(out, memory.text(), kSecretSize);
            time = memoryTime;
        }
    }
    bool changed = false;
    long heldTime = time;
    // Brings memory up to a newer file secret. The result is ignored because out already holds the
    // answer, and a secret that came from memory compares equal and changes nothing.
    UpdateSharedSecretToMemory(out, heldTime, changed);
    ReleaseConfigFile(&file, false);
    return true;
}

// Returns true also when the file needed no write; written tells the two apart. On false the
// recorded generation is unchanged, so the mark cannot be cleared on the strength of this call.
bool CVqConfigFileManager::UpdateSharedSecretToFile(bool& written)
{
    written = false;
    // Held throughout, so the secret written is the one whose generation is
    // recorded: a secret handed out meanwhile stays marked.
    KivAutoLock hold(m_mutex);
    PlainSecret memory;
    long memoryTime = 0;
    if (!GetSharedSecretFromMemory(memory.text(), memoryTime))
        return false;
    unsigned long generation = m_secretGeneration;
    VQ_STORE_TRACE("UpdateSharedSecretToFile", "Starting to update shared secret to file");

    CVqConfigFile* file = GetConfigFile(true);
    if (file == nullptr)
        return false;

    bool needed = true;
    char* value = nullptr;
    if (file->GetAttribute(kSecretKey, &value) && value != nullptr && value[0] != '\0') {
        long fileTime = storedSecretTime(*file);
        std::size_t length = std::strlen(value) + 1;
        // A plain value needs exactly this many bytes. A tagged one must decrypt to something
        // shorter than its own text, or it counts as unreadable and is left alone.
        VqSecretBuffer inFile(length);
        if (!inFile.ok()) {
            ReleaseConfigFile(&file, false);
            return false;
        }
        // A secret the store cannot read is left alone: it may be newer.
        if (!DecryptSecret(value, inFile.text(), static_cast<int>(length))) {
            needed = false;
        } else if (std::strcmp(inFile.text(), memory.text()) == 0 || fileTime >= memoryTime) {
            VQ_STORE_TRACE("UpdateSharedSecretToFile",
                           "Shared secret in host file is up-to-date. No need to update.");
            needed = false;
        }
    }

    bool stored = false;
    if (needed) {
        int size = GetEncryptedLength(memory.text());
        // A size of -1 becomes an empty buffer, and EncryptSecret then refuses the size, so stored
        // stays false.
        VqSecretBuffer protectedForm(size > 0 ? static_cast<std::size_t>(size) : 0);
        // Written unsigned: times from 2038 on must not turn negative.
        VqDecimalText timeText(NormalizeSecretTime(memoryTime));
        // Stops at the first failure, and stored is true only if both secret and time were set, so
        // a new secret is not saved with the old time.
        stored = protectedForm.ok() && EncryptSecret(memory.text(), protectedForm.text(), size) &&
                 file->SetAttribute(kSecretKey, protectedForm.text()) &&
                 file->SetAttribute(kSecretTimeKey, timeText.c_str());
    }
    // Reached whether or not a write was due, because the file obtained above has to be released
    // either way; stored tells the release whether there is something to save.
    bool result = ReleaseConfigFile(&file, stored);
    // A write that was due but could not be prepared is a failure, so the
    // mark stays and the write is tried again.
    if (needed && !stored)
        result = false;
    if (!result)
        return false;
    written = stored;
    // Recorded also when the file was already current, since nothing is owed then and the mark may
    // be cleared.
    m_writtenGeneration = generation;
    VQ_STORE_TRACE("UpdateSharedSecretToFile", "Successfully updated shared secret to file");
    return true;
}

bool CVqConfigFileManager::ConfigFileNeedsUpdate()
{
    KivAutoLock hold(m_mutex);
    return m_bSecretNeedsUpdatedToFile;
}

void CVqConfigFileManager::SetConfigFileNeedsUpdate()
{
    KivAutoLock hold(m_mutex);
    VQ_STORE_TRACE("SetConfigFileNeedsUpdate", "Setting m_bSecretNeedsUpdatedToFile flag to true");
    m_bSecretNeedsUpdatedToFile = true;
    // Raised again with every marked secret, so a failure to write the new one can be logged even
    // if an earlier failure already was.
    m_writeErrorToLog = true;
}

void CVqConfigFileManager::ResetConfigFileNeedsUpdate()
{
    KivAutoLock hold(m_mutex);
    // A secret taken into memory after the last write is still owed to the
    // file.
    if (m_writtenGeneration != m_secretGeneration)
        return;
    VQ_STORE_TRACE("ResetConfigFileNeedsUpdate",
                   "Resetting m_bSecretNeedsUpdatedToFile flag to false");
    m_bSecretNeedsUpdatedToFile = false;
}

bool CVqConfigFileManager::WriteErrorToLog()
{
    KivAutoLock hold(m_mutex);
    return m_writeErrorToLog;
}

// Clears only the wish to log; the file remains marked as needing the write, and
// SetConfigFileNeedsUpdate turns logging on again.
void CVqConfigFileManager::ResetWriteErrorToLog()
{
    KivAutoLock hold(m_mutex);
    m_writeErrorToLog = false;
}
