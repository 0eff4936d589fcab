/*
 * Turns the secret field of an initialisation record into masked bytes, or into the manager of a
 * host file. The text is copied, leading blanks are skipped, and its tag picks the decoder. Each
 * decoder writes clear text into the caller's field, which is then trimmed, refused when empty and
 * masked in place. A failure along that path wipes the field, so no clear text stays behind. The
 * temporary copies and the host-bound key are wiped by their destructors.
 */
#include "VqAgentSecret.h"

#include <cstring>

#include "AesKeyWrapper.h"
#include "CryptoProviderSession.h"
#include "RC2CryptoProviderString.h"
#include "VqConfigFileManager.h"
#include "VqFips140Mode.h"
#include "VqHostKey.h"
#include "VqSecretMask.h"
#include "VqSecureZero.h"
#include "VqTraceComponents.h"
#include "VqTraceRecord.h"
#include "VqUniqueBits.h"

namespace {

const char kHostFileTag[] = "{HF}";
const char kRc2Tag[] = "{RC2}";
const char kRc2TagLower[] = "{rc2}";
const char kAesTag[] = "{AES}";
const char kDes3Tag[] = "{DES3}";

// The match is case-sensitive: "{rc2}" works only through its own tag, while "{aes}" matches none
// and is taken as a plain secret.
bool startsWith(const char* text, const char* tag)
{
    return strncmp(text, tag, strlen(tag)) == 0;
}

/* A copy of a 256-byte record field that is always terminated. */
struct FieldCopy {
    char text[VQ_SHARED_SECRET_FIELD + 1];
    explicit FieldCopy(const char* field)
    {
        memcpy(text, field, VQ_SHARED_SECRET_FIELD);
        text[VQ_SHARED_SECRET_FIELD] = '\0';
    }
    ~FieldCopy() { VqSecureZero(text, sizeof text); }
    FieldCopy(const FieldCopy&) = delete;
    FieldCopy& operator=(const FieldCopy&) = delete;
};

/* Terminates at the last byte, strips trailing blanks and zeroes the rest. */
void trimField(char* field)
{
    field[VQ_SHARED_SECRET_FIELD - 1] = '\0';
    size_t n = strlen(field);
    while (n > 0 && field[n - 1] == ' ')
        --n;
    // n is at most 255, so a terminator always remains. For "ab  " n drops from 4 to 2 and 254
    // bytes are zeroed; the mask later covers all 256 bytes, so leftovers behind the text must not
    // stay.
    memset(field + n, 0, VQ_SHARED_SECRET_FIELD - n);
}

void resolveFips()
{
    CVqFips140Mode::resolveSetting();
    CVqFips140Mode::PublishToSharedLib();
}

bool secretFromHostFile(const char* path, CVqConfigFileManager** configFile)
{
    CVqConfigFileManager* manager = getConfigFileManager(path);
    if (!manager)
        return false;
    *configFile = manager;
    /* Read once to prove the file holds a secret; the manager keeps it. */
    char check[CVqConfigFileManager::kSecretBufferSize] = {};
    long time = 0;
    const bool ok = manager->GetSharedSecret(check, time);
    // Wiped before the result is tested, so both outcomes clear the stack copy.
    VqSecureZero(check, sizeof check);
    if (!ok) {
        VQ_TRACE_MSG(VQ_TC_SERVER, "GetSharedSecret",
                     "Unable to initialize shared secret from VqHost.conf during agent API "
                     "initialization.");
        return false;
    }
    VQ_TRACE_MSG(VQ_TC_SERVER, "GetSharedSecret",
                 "Shared secret initialized from the vqHost.conf file.");
    return true;
}

/* The host-bound key of the stored secret forms. */
struct AgentValueKey {
    CryptoProvider_Session_t record;
    AgentValueKey()
    {
        memset(&record, 0, sizeof record);
        CRC2CryptoProviderString::GetAgentValue(&record);
    }
    ~AgentValueKey() { VqSecureZero(&record, sizeof record); }
    AgentValueKey(const AgentValueKey&) = delete;
    AgentValueKey& operator=(const AgentValueKey&) = delete;
};

bool decodeRc2(const char* text, int64_t version, char* field)
{
    // RC2 is refused in FIPS-only mode, and in every mode for a record of version 0x606.
    if (CVqFips140Mode::IsFipsOnly() || version == 0x606)
        return false;
    RC2LoadUniqueBits();
    AgentValueKey key;
    CRC2CryptoProviderString cipher(key.record);
    /* A failed decryption leaves the field empty, which the caller refuses. */
    cipher.Decrypt(text, field);
    return true;
}

bool decodeAes(const char* text, char* field)
{
    CAesKeyWrapper wrapper;
    {
        // The inner block ends the key's life, and so wipes it, before the unwrapping starts.
        AgentValueKey key;
        if (wrapper.SetWrappingKey(key.record.key, 16) != 0)
            return false;
    }
    return wrapper.UnwrapAscii(text, reinterpret_cast<unsigned char*>(field)) >= 0;
}

bool decodeSecret(const char* text, int64_t version, char* field)
{
    // The mode has to be settled first, because decodeRc2 asks for it.
    resolveFips();
    if (startsWith(text, kRc2Tag) || startsWith(text, kRc2TagLower))
        return decodeRc2(text + strlen(kRc2Tag), version, field);
    // Unlike the other two decoders, this one is handed the text with its tag still on.
    if (startsWith(text, kDes3Tag))
        return VqHostKeyDecryptTaggedString(text, field, VQ_SHARED_SECRET_FIELD) == 0;
    if (startsWith(text, kAesTag))
        return decodeAes(text + strlen(kAesTag), field);
    /* A plain secret keeps at most 255 characters; the cut is wanted. */
    const size_t n = strnlen(text, VQ_SHARED_SECRET_FIELD - 1);
    memcpy(field, text, n);
    memset(field + n, 0, VQ_SHARED_SECRET_FIELD - n);
    return true;
}

} // namespace

void VqTrimAgentName(const char* recordName, char* out)
{
    FieldCopy copy(recordName);
    const char* start = copy.text;
    while (*start == ' ')
        ++start;
    size_t n = strlen(start);
    while (n > 0 && start[n - 1] == ' ')
        --n;
    // A name that fills all 256 bytes is cut to 255 so that out ends in a zero.
    if (n > VQ_SHARED_SECRET_FIELD - 1)
        n = VQ_SHARED_SECRET_FIELD - 1;
    memmove(out, start, n);
    memset(out + n, 0, VQ_SHARED_SECRET_FIELD - n);
}

bool VqResolveSharedSecret(const char* recordSecret, int64_t version, const char* agentName,
                           char* field, CVqConfigFileManager** configFile)
{
    // The field is cleared before recordSecret is copied, so the two must not overlap.
    memset(field, 0, VQ_SHARED_SECRET_FIELD);
    *configFile = nullptr;
    FieldCopy copy(recordSecret);
    const char* text = copy.text;
    while (*text == ' ')
        ++text;
    if (startsWith(text, kHostFileTag))
        return secretFromHostFile(text + strlen(kHostFileTag), configFile);

    bool ok = decodeSecret(text, version, field);
    if (ok) {
        trimField(field);
        // Catches a failed RC2 decryption as well as a record secret that is empty or only blanks.
        ok = field[0] != '\0';
    }
    if (ok) {
        resolveFips();
        ok = VqMaskSharedSecret(reinterpret_cast<unsigned char*>(field), VQ_SHARED_SECRET_FIELD,
                                agentName);
    }
    if (!ok)
        VqSecureZero(field, VQ_SHARED_SECRET_FIELD);
    return ok;
}
