#include "VqAgentKey.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "AesCryptoProviderString.h"
#include "RC2CryptoProviderString.h"
#include "VqAgentKeyClock.h"
#include "VqAgentKeyTries.h"
#include "VqKeyDerive.h"
#include "VqSecretBuffer.h"
#include "VqSecureZero.h"

namespace {

constexpr int kSlots = 4;
constexpr int64_t kStaleMs = VQ_AGENT_KEY_STALE_SECONDS * 1000LL;

// One key as both records: raw for the RC2 form, derived for the AES form.
struct KeyPair {
    CryptoProvider_Session_t raw;
    CryptoProvider_Session_t derived;
    KeyPair() : raw(), derived() {}
    ~KeyPair()
    {
        VqSecureZero(&raw, sizeof raw);
        VqSecureZero(&derived, sizeof derived);
    }
    KeyPair(const KeyPair&) = delete;
    KeyPair& operator=(const KeyPair&) = delete;
};

// The derived record: 48 bytes of the agent-key derivation over the 24 raw
// key bytes.
bool derive(KeyPair& key)
{
    return Fips140DeriveKey(VQ_KDF_LABEL_AGENT_KEY, VQ_SESSION_KEY_BLOCK_SIZE, key.derived.key,
                            key.raw.key, VQ_AGENT_KEY_SIZE) == 0;
}

// A slot that was never set or was cleared holds zeros; a text made or
// read with an all-zero key would be open to anyone.
bool isSet(const KeyPair& key)
{
    unsigned char any = 0;
    for (int i = 0; i < VQ_AGENT_KEY_SIZE; ++i)
        any |= key.raw.key[i];
    return any != 0;
}

int64_t stampNow()
{
    // 0 stands for "never set".
    return std::max<int64_t>(VqAgentKeyNowMs(), 1);
}

// The plaintext length, or -1 when key does not read text. out holds at
// least strlen(text) + 1 bytes.
int decryptWith(VqAgentKeyForm form, KeyPair& key, const char* text, char* out)
{
    if (form == VQ_FORM_AES) {
        CAesCryptoProviderString cipher(key.derived);
        const int n = cipher.Decrypt(text, out);
        return n >= 0 ? n : -1;
    }
    CRC2CryptoProviderString cipher(key.raw);
    int n = 0;
    return cipher.DecryptAuth(text, n, reinterpret_cast<unsigned char*>(out)) ? n : -1;
}

}  // namespace

struct CVqAgentKey::Snapshot {
    KeyPair keys[kSlots];
    int haveKeys = 0;
};

CVqAgentKey::CVqAgentKey()
    : staticKey(), lastKey(), currentKey(), nextKey(), staticFipsKey(), lastFipsKey(),
      currentFipsKey(), nextFipsKey(), haveKeys(0), lastSet(0)
{
}

CVqAgentKey::CVqAgentKey(const char* seed) : CVqAgentKey()
{
    KeyPair key;
    if (LegacyDeriveKey(VQ_LEGACY_KDF_SHA1, seed, key.raw.key, VQ_SESSION_KEY_BLOCK_SIZE) != 0)
        return;
    // The derivation reads the first 24 bytes of the raw record, as it does
    // for keys from the policy server.
    if (!derive(key))
        return;
    std::lock_guard<std::mutex> guard(lock);
    staticKey = key.raw;
    staticFipsKey = key.derived;
    haveKeys.store(1);
}

CVqAgentKey::CVqAgentKey(const CVqAgentKey& other) : CVqAgentKey()
{
    Snapshot keys;
    other.takeSnapshot(keys);
    install(keys);
}

CVqAgentKey& CVqAgentKey::operator=(const CVqAgentKey& other)
{
    if (this != &other) {
        // Never both locks at once: each stays innermost.
        Snapshot keys;
        other.takeSnapshot(keys);
        install(keys);
    }
    return *this;
}

CVqAgentKey::~CVqAgentKey()
{
    ClearKeys();
}

const CryptoProvider_Session_t& CVqAgentKey::record(int slot, bool derived) const
{
    switch (slot) {
    case VQ_SLOT_STATIC:
        return derived ? staticFipsKey : staticKey;
    case VQ_SLOT_LAST:
        return derived ? lastFipsKey : lastKey;
    case VQ_SLOT_CURRENT:
        return derived ? currentFipsKey : currentKey;
    default:
        return derived ? nextFipsKey : nextKey;
    }
}

CryptoProvider_Session_t& CVqAgentKey::record(int slot, bool derived)
{
    return const_cast<CryptoProvider_Session_t&>(
        static_cast<const CVqAgentKey*>(this)->record(slot, derived));
}

void CVqAgentKey::takeSnapshot(Snapshot& into) const
{
    std::lock_guard<std::mutex> guard(lock);
    for (int slot = 0; slot < kSlots; ++slot) {
        into.keys[slot].raw = record(slot, false);
        into.keys[slot].derived = record(slot, true);
    }
    into.haveKeys = haveKeys.load();
}

void CVqAgentKey::install(const Snapshot& from)
{
    std::lock_guard<std::mutex> guard(lock);
    for (int slot = 0; slot < kSlots; ++slot) {
        record(slot, false) = from.keys[slot].raw;
        record(slot, true) = from.keys[slot].derived;
    }
    haveKeys.store(from.haveKeys);
}

int CVqAgentKey::setKey(int slot, const char* key, long length, bool makesUsable)
{
    if (key == nullptr || length < VQ_AGENT_KEY_SIZE)
        return -1;
    KeyPair pair;
    std::memcpy(pair.raw.key, key, VQ_AGENT_KEY_SIZE);
    // Derived before the lock is taken: the derivation calls the toolkit.
    if (!derive(pair))
        return -1;
    std::lock_guard<std::mutex> guard(lock);
    lastSet.store(stampNow());
    record(slot, false) = pair.raw;
    record(slot, true) = pair.derived;
    if (makesUsable)
        haveKeys.store(1);
    return 0;
}

int CVqAgentKey::SetStaticKey(const char* key, long length)
{
    return setKey(VQ_SLOT_STATIC, key, length, true);
}

int CVqAgentKey::SetLastKey(const char* key, long length)
{
    return setKey(VQ_SLOT_LAST, key, length, false);
}

int CVqAgentKey::SetCurrentKey(const char* key, long length)
{
    return setKey(VQ_SLOT_CURRENT, key, length, true);
}

int CVqAgentKey::SetNextKey(const char* key, long length)
{
    return setKey(VQ_SLOT_NEXT, key, length, false);
}

void CVqAgentKey::ClearKeys()
{
    std::lock_guard<std::mutex> guard(lock);
    for (int slot = 0; slot < kSlots; ++slot) {
        VqSecureZero(&record(slot, false), sizeof(CryptoProvider_Session_t));
        VqSecureZero(&record(slot, true), sizeof(CryptoProvider_Session_t));
    }
}

void CVqAgentKey::SetLastKeyUpdateTime()
{
    if (haveKeys.load() != 0 && lastSet.load() != 0)
        lastSet.store(stampNow());
}

bool CVqAgentKey::AreKeysStale() const
{
    const int64_t set = lastSet.load();
    return set == 0 || VqAgentKeyNowMs() - set > kStaleMs;
}

void CVqAgentKey::BeginRead()
{
    lock.lock();
}

void CVqAgentKey::EndRead()
{
    lock.unlock();
}

void CVqAgentKey::BeginWrite()
{
    lock.lock();
}

void CVqAgentKey::EndWrite()
{
    lock.unlock();
}

int CVqAgentKey::Encrypt(const char* text, char* out, long* size, int selector)
{
    if (haveKeys.load() == 0 || text == nullptr || out == nullptr || size == nullptr ||
        *size <= 0)
        return 0;
    std::memset(out, 0, static_cast<std::size_t>(*size));
    VqAgentKeySlot slot;
    if (!VqAgentKeyEncryptionSlot(selector, &slot))
        return 0;
    const std::size_t textLen = std::strlen(text);
    if (textLen > static_cast<std::size_t>(INT_MAX))
        return 0;
    const int n = static_cast<int>(textLen);

    // One reading of the mode decides both the size check and the form, so
    // a mode change in between cannot overrun the buffer.
    const VqAgentKeyForm form = VqAgentKeyWrittenForm(VqAgentKeyFipsMode());
    const int needed = form == VQ_FORM_AES ? CAesCryptoProviderString::GetLength(n)
                                           : CRC2CryptoProviderString::AuthGetLength(n);
    if (needed < 0)
        return 0;
    if (*size < needed) {
        *size = static_cast<long>(needed) + 1;
        return 0;
    }

    KeyPair key;
    {
        std::lock_guard<std::mutex> guard(lock);
        key.raw = record(slot, false);
        key.derived = record(slot, true);
    }
    if (!isSet(key)) {
        *size = 0;
        return 0;
    }
    if (form == VQ_FORM_AES) {
        CAesCryptoProviderString cipher(key.derived);
        const int r = cipher.Encrypt(reinterpret_cast<const unsigned char*>(text), n, out);
        *size = r > 0 ? r : 0;
        return r > 0 ? 1 : 0;
    }
    CRC2CryptoProviderString cipher(key.raw);
    const bool ok = cipher.EncryptAuth(text, out);
    *size = ok ? static_cast<long>(std::strlen(out)) + 1 : 0;
    return ok ? 1 : 0;
}

int CVqAgentKey::Decrypt(const char* text, char* out, long size, int selector)
{
    if (haveKeys.load() == 0 || text == nullptr || out == nullptr || size <= 0)
        return 0;
    std::memset(out, 0, static_cast<std::size_t>(size));
    VqAgentKeyTry tries[VQ_AGENT_KEY_MAX_TRIES];
    const int count = VqAgentKeyDecryptionTries(VqAgentKeyFipsMode(), selector, tries);
    if (count == 0)
        return 0;

    // The ciphers take no output size; a plaintext is never longer than
    // its text, so it goes to a buffer of that size first.
    VqSecretBuffer plain(std::strlen(text) + 1);
    if (!plain.ok())
        return 0;
    Snapshot keys;
    takeSnapshot(keys);
    int n = -1;
    for (int i = 0; i < count && n < 0; ++i) {
        KeyPair& key = keys.keys[tries[i].slot];
        if (isSet(key))
            n = decryptWith(tries[i].form, key, text, plain.text());
    }
    if (n < 0 || n >= size)
        return 0;
    std::memcpy(out, plain.data(), static_cast<std::size_t>(n) + 1);
    return 1;
}
