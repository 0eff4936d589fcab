#ifndef VQ_AGENT_KEY_H
#define VQ_AGENT_KEY_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "CryptoProviderSession.h"
#include "vq_export.h"

/* Size of one raw agent key as the policy server hands it out. */
#define VQ_AGENT_KEY_SIZE 24

/* Seconds after the last set at which the keys count as stale. */
#define VQ_AGENT_KEY_STALE_SECONDS 30

/* Key selectors of Encrypt and Decrypt. */
#define VQ_AGENT_KEY_CURRENT 0 /* decryption also tries the last and next keys */
#define VQ_AGENT_KEY_STATIC 1

/* The agent keys of one handle (static, last, current and next), each
   kept raw (the RC2 agent-key form's key block) and derived (the AES
   form's key block), and the texts made and read with them.

   Encryption writes the AES form when the FIPS mode wants FIPS, else the
   authenticated RC2 form. Decryption with the current selector tries, in
   order: COMPAT: RC2 current, last, next, then AES current, last, next;
   MIGRATE: AES current, last, next, then RC2 current, last, next; ONLY:
   AES current, last, next. The static selector tries the static key in the
   form the mode writes. A key that was never set (or was cleared) is
   neither used nor tried.

   The lock is taken innermost: while it is held only key bytes are
   copied, never a cipher or toolkit call made. Key bytes are wiped when
   they are replaced, cleared or released. */
class VQ_EXPORT CVqAgentKey {
public:
    /* An empty set: unusable and stale. */
    CVqAgentKey();
    /* A set whose static key is the SHA-1 of seed; stays empty when seed
       is null or cannot be derived. Never stamped, so stale. */
    explicit CVqAgentKey(const char* seed);
    /* Copy the keys and their usability, not the time of the last set. */
    CVqAgentKey(const CVqAgentKey& other);
    CVqAgentKey& operator=(const CVqAgentKey& other);
    virtual ~CVqAgentKey();

    /* Install the first 24 of length bytes of key and stamp the set.
       0; -1 when key is null, length is below 24 or the derived form
       cannot be made (the set is then unchanged). A static or current key
       makes the set usable. */
    int SetStaticKey(const char* key, long length);
    int SetLastKey(const char* key, long length);
    int SetCurrentKey(const char* key, long length);
    int SetNextKey(const char* key, long length);

    /* Wipes every key; the set stays marked usable, but nothing decrypts. */
    void ClearKeys();
    /* Restarts the staleness window of a usable set that was stamped. */
    void SetLastKeyUpdateTime();
    /* More than 30 seconds since the last set, by a monotonic clock; a set
       never stamped is always stale. */
    bool AreKeysStale() const;

    /* All four take or release the one lock; Encrypt and Decrypt must not
       be called by the thread that holds it. */
    void BeginRead();
    void EndRead();
    void BeginWrite();
    void EndWrite();

    /* Encrypts text into out (*size bytes) in the agent-key string form.
       1 with *size the text's size including its terminator; 0 on failure
       (*size 0 when the selected key is not set or the cipher failed). A too small buffer reports the
       size to use in *size (the needed size plus 1). */
    int Encrypt(const char* text, char* out, long* size, int selector);
    /* Decrypts text into out (size bytes), NUL-terminated. 1 on success;
       0 when no key tried reads the text or the plaintext and its
       terminator would not fit in size bytes (out is then all zero). */
    int Decrypt(const char* text, char* out, long size, int selector);

private:
    struct Snapshot;

    int setKey(int slot, const char* key, long length, bool makesUsable);
    const CryptoProvider_Session_t& record(int slot, bool derived) const;
    CryptoProvider_Session_t& record(int slot, bool derived);
    void takeSnapshot(Snapshot& into) const;
    void install(const Snapshot& from);

    CryptoProvider_Session_t staticKey;
    CryptoProvider_Session_t lastKey;
    CryptoProvider_Session_t currentKey;
    CryptoProvider_Session_t nextKey;
    CryptoProvider_Session_t staticFipsKey;
    CryptoProvider_Session_t lastFipsKey;
    CryptoProvider_Session_t currentFipsKey;
    CryptoProvider_Session_t nextFipsKey;
    std::atomic<int> haveKeys;
    /* Monotonic milliseconds of the last set; 0 never set. */
    std::atomic<int64_t> lastSet;
    mutable std::mutex lock;
};

#endif
