/*
 * Answers an agent's hello and agrees session keys with it. Handshake receives the hello, lets
 * ReadHello split it, fetches the secret through the lookup callback and has Authenticates check
 * the proof. It then sends fresh key material protected with the secret that proved the hello, and
 * accepts the agent once its confirmation, decrypted with the new session keys, returns the masked
 * challenge. ResponderState carries the data between these steps, and its destructor wipes it on
 * every exit. The session cipher goes to the holder before BuildKeyMaterial sets its key, and SR
 * is drawn before ProtectKeyMaterial reads it.
 */
#include "VqAgentTliClientSocketProvider.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <new>

#include "AesCryptoProviderTLI.h"
#include "AesKeyWrapper.h"
#include "RC2CryptoProviderTLI.h"
#include "RC4CryptoProviderTLI.h"
#include "VqAgentTliCryptoProvider.h"
#include "VqBigEndian.h"
#include "VqConstantTimeEqual.h"
#include "VqFips140Mode.h"
#include "VqHandshake.h"
#include "VqHandshakeCommon.h"
#include "VqSecureZero.h"

using namespace vqhs;

namespace {

// Bytes kept free in state.reply ahead of the reply itself; SendMsg is given the address just
// behind them.
const int kFrameFront = 4;
const int kHelloTimeoutSeconds = 10;
const int kConfirmationTimeoutSeconds = 30;
// Forms 2 to 6 are accepted. Those below FormLegacy get a shorter reply and no second try with the
// previous secret.
const int kOldestForm = 2;

/* Everything the responder holds during one handshake, the two secret
   records among it; wiped when the handshake ends, whatever the outcome. */
struct ResponderState {
    SHAREDSECRETINFO current;
    // Looked up only when the current secret does not match a hello of form 5 or 6.
    SHAREDSECRETINFO previous;
    // Hello::nonce points into this buffer, so it must stay unchanged until BuildKeyMaterial has
    // copied the nonce.
    unsigned char hello[HelloBufferSize];
    char name[VQ_HANDSHAKE_MAX_NAME + 1];
    unsigned char lowerName[VQ_HANDSHAKE_MAX_NAME + 1];
    unsigned char cr[RandomSize];
    // The agent's proof: the first 16 hello bytes in the older forms, the trailing MAC in the AES
    // form.
    unsigned char expected[HelloMacSize];
    unsigned char computed[HelloMacSize];
    unsigned char reply[kFrameFront + HelloBufferSize];
    unsigned char material[KeyMaterialMaxSize];
    unsigned char kek[RandomSize];
    // A copy of the challenge that outlives material, which is wiped before the confirmation
    // arrives.
    unsigned char challenge[ChallengeSize];
    unsigned char confirmation[HelloBufferSize];
    unsigned char plain[HelloBufferSize];

    // Clearing and wiping the object as raw bytes works only while its members are plain data. Do
    // not add a member with a constructor, a destructor or virtual methods.
    ResponderState() { std::memset(this, 0, sizeof *this); }
    ~ResponderState() { VqSecureZero(this, sizeof *this); }
};

/* The parts of a received hello. */
struct Hello {
    int form = 0;            // low 4 bits of byte 17
    unsigned char formByte = 0;
    int nameLength = 0;
    const unsigned char* nonce = nullptr;
};

/* Reads the hello's fields; false for a hello too short for the name it
   announces (and, in the AES form, the MAC behind it), another marker or an
   unknown form. */
bool ReadHello(ResponderState& state, int length, Hello& hello)
{
    // The layout is 16 bytes of proof or CR, marker, form, name length, name, 8-byte nonce and, in
    // the AES form, a 16-byte MAC. With a 5-byte name the nonce takes bytes 24-31 and the MAC
    // bytes 32-47.
    Cursor in(state.hello, length);
    const unsigned char* proof = in.Take(RandomSize);
    unsigned char marker = 0;
    unsigned char n = 0;
    if (proof == nullptr || !in.TakeByte(marker) || !in.TakeByte(hello.formByte) || !in.TakeByte(n))
        return false;
    // The high bit is a request, not part of the form: 0x86 is form 6 from an agent that asks for
    // 56-bit keys.
    hello.form = hello.formByte & FormMask;
    if (marker != Marker || hello.form < kOldestForm || hello.form > FormAes)
        return false;
    const unsigned char* name = in.Take(n);
    hello.nonce = in.Take(NonceSize);
    if (name == nullptr || hello.nonce == nullptr)
        return false;
    hello.nameLength = n;
    std::memcpy(state.name, name, n);
    state.name[n] = '\0';
    LowerName(name, n, state.lowerName);
    // In the older forms the first 16 bytes are the proof. In the AES form they are CR, and the
    // proof follows the nonce.
    if (hello.form != FormAes) {
        std::memcpy(state.expected, proof, HelloMacSize);
        return true;
    }
    const unsigned char* mac = in.Take(HelloMacSize);
    if (mac == nullptr)
        return false;
    std::memcpy(state.expected, mac, HelloMacSize);
    std::memcpy(state.cr, proof, RandomSize);
    return true;
}

/* What a secret makes of the hello. A digest that cannot be computed
   proves nothing either way: it is the responder's failure, never the
   agent's wrong secret. */
enum class Proof { kMatch, kNoMatch, kFailed };

Proof Compare(ResponderState& state, int rc)
{
    // The return code comes first, because computed holds no usable proof after a failure.
    if (rc != 0)
        return Proof::kFailed;
    // The comparison takes the same time wherever the bytes differ, so timing does not tell how
    // much of a guess was right.
    return VqConstantTimeEqual(state.computed, state.expected, HelloMacSize) ? Proof::kMatch
                                                                             : Proof::kNoMatch;
}

/* Whether the secret of record proves the hello. */
Proof Authenticates(ResponderState& state, const Hello& hello, const SHAREDSECRETINFO& record)
{
    int secretLength = SecretLength(record.secret);
    // The MAC covers the hello from its first byte to the end of the name, 19 + 5 = 24 bytes for a
    // 5-byte name.
    if (hello.form == FormAes)
        return Compare(state, HelloMac(record.secret, secretLength, state.hello,
                                       HelloNameOffset + hello.nameLength, state.computed));
    // A legacy proof may be made over the lower-cased name or the name as sent. Only a clear
    // mismatch leads to the second try; a failed digest is returned at once.
    Proof lowered = Compare(state, LegacyHelloDigest(record.secret, secretLength, state.lowerName,
                                                     hello.nameLength, state.computed));
    if (lowered != Proof::kNoMatch)
        return lowered;
    const unsigned char* asReceived = reinterpret_cast<const unsigned char*>(state.name);
    return Compare(state, LegacyHelloDigest(record.secret, secretLength, asReceived,
                                            hello.nameLength, state.computed));
}

/* Writes the key material into state.material and keys the session cipher:
   its length, or 0 when no random bytes could be had. */
int BuildKeyMaterial(ResponderState& state, const Hello& hello, bool aes, bool byPrevious,
                     CVqAgentTliCryptoProvider* holder, int keyBits)
{
    unsigned char* p = state.material;
    int at;
    // AES material starts with a zero byte, then two blobs in which each length byte counts the
    // bytes behind it: 16 and 16 from byte 1, 16 and 32 from byte 35.
    if (aes) {
        p[0] = 0;
        p[1] = 16;
        // One draw fills bytes 2 to 84. The length bytes at 18, 35 and 52 must be set afterwards,
        // or random bytes would overwrite them.
        if (holder->GetRandomBytes(AesBlobsSize - 2, p + 2) != 0)
            return 0;
        p[18] = 16;
        p[35] = 16;
        p[52] = 32;
        holder->SetSessionKey(p + AesKeyBlobOffset, p + AesIvBlobOffset, keyBits, 0);
        at = AesBlobsSize;
    } else {
        if (holder->GetRandomBytes(LegacyKeyBlockSize + LegacyIvSize, p) != 0)
            return 0;
        holder->SetSessionKey(p, p + LegacyKeyBlockSize, keyBits, 0);
        at = LegacyKeyBlockSize + LegacyIvSize;
    }
    if (holder->GetRandomBytes(ChallengeSize, p + at) != 0)
        return 0;
    // Kept to check the confirmation, which must return this challenge in masked form.
    std::memcpy(state.challenge, p + at, ChallengeSize);
    at += ChallengeSize;
    // Returning the agent's own nonce ties the reply to this hello.
    std::memcpy(p + at, hello.nonce, NonceSize);
    at += NonceSize;
    // Forms 2 to 4 end after the echoed nonce, with no length field and so no place for a new
    // secret.
    if (hello.form < FormLegacy)
        return at;
    // A zero length says that no secret follows. The totals are then 56 + 8 + 8 + 4 = 76 bytes in
    // the legacy layout and 85 + 8 + 8 + 4 = 105 in the AES one.
    if (!byPrevious) {
        VqPutBigEndian(p + at, 0, 4);
        return at + 4;
    }
    // The agent proved only the previous secret: hand it the current one.
    int length = SecretLength(state.current.secret);
    // Length, time and secret follow each other. A 20-byte secret brings the legacy layout to 72 +
    // 8 + 20 = 100 bytes, and the longest secret still fits material.
    VqPutBigEndian(p + at, static_cast<uint32_t>(length), 4);
    VqPutBigEndian(p + at + 4, static_cast<uint32_t>(state.current.time), 4);
    std::memcpy(p + at + 8, state.current.secret, static_cast<size_t>(length));
    return at + 8 + length;
}

/* Protects the key material behind the reply's 18 header bytes with the
   secret that authenticated: the protected length, or 0 on failure. */
int ProtectKeyMaterial(ResponderState& state, const Hello& hello, bool aes, int length,
                       const SHAREDSECRETINFO& proven)
{
    unsigned char* reply = state.reply + kFrameFront;
    // SR lies in reply bytes 2-17 and must already be drawn, since both ways of protecting the
    // material depend on it.
    const unsigned char* sr = reply + 2;
    int secretLength = SecretLength(proven.secret);
    if (aes) {
        if (AesKeyEncryptionKey(proven.secret, secretLength, state.cr, sr, state.kek) != 0)
            return 0;
        CAesKeyWrapper wrapper;
        int rc = wrapper.SetWrappingKey(state.kek, RandomSize);
        // The key is wiped before the result is examined, so the failure path leaves no copy in
        // state either.
        VqSecureZero(state.kek, sizeof state.kek);
        if (rc != 0)
            return 0;
        int wrapped = wrapper.Wrap(state.material, length, reply + ReplyHeaderSize, false);
        return wrapped > 0 ? wrapped : 0;
    }
    // Bits 2 and 3 are clear only in forms 2 (0010) and 3 (0011), which get 112 bits; forms 4 and
    // 5 get 128.
    int bits = (hello.formByte & 0x0C) != 0 ? LegacyKeyBits : OldFormKeyBits;
    CRC2CryptoProviderTLI* cipher = NewLegacyKeyCipher(proven.secret, secretLength, sr, bits);
    if (cipher == nullptr)
        return 0;
    cipher->Encrypt(state.material, length, reply + ReplyHeaderSize);
    delete cipher;
    return length;
}

CCryptoProviderTLI* NewSessionCipher(bool aes, unsigned char options)
{
    // The RC2 option matters only for the legacy layout; with AES it is ignored. Null means out of
    // memory.
    if (aes)
        return new (std::nothrow) CAesCryptoProviderTLI;
    if ((options & VQ_RESPONDER_LEGACY_RC2) != 0)
        return new (std::nothrow) CRC2CryptoProviderTLI;
    return new (std::nothrow) CRC4CryptoProviderTLI;
}

unsigned char ReplyFlags(bool aes, const Hello& hello, unsigned char options)
{
    unsigned char flags = aes ? FormAes : FormLegacy;
    if (!aes && (options & VQ_RESPONDER_LEGACY_RC2) != 0)
        flags |= ReplyRc2;
    // Short keys need both the agent's request and the local option. An AES reply then carries
    // 0x06 | 0x80 = 0x86, and a legacy RC2 reply without them 0x05 | 0x40 = 0x45.
    if ((hello.formByte & FormAsks56) != 0 && (options & VQ_RESPONDER_ALLOW_56BIT) != 0)
        flags |= Reply56;
    return flags;
}

} // namespace

// Runs the whole exchange on the connected socket and returns one of the VQ_RESPONDER codes.
// agentVersion is written only when the agent is accepted, and no exception leaves the method.
int CVqAgentTliClientSocketProvider::Handshake(void* context,
                                               int (*lookup)(void* context, const char* agentName,
                                                             int op, SHAREDSECRETINFO& info),
                                               CVqAgentTliCryptoProvider* holder,
                                               unsigned char* seed, int seedLength,
                                               int& agentVersion, unsigned char options)
{
    if (lookup == nullptr || holder == nullptr)
        return VQ_RESPONDER_INTERNAL_ERROR;
    try {
        ResponderState state;
        int helloLength = ReceiveMsg(state.hello, HelloBufferSize, kHelloTimeoutSeconds);
        if (helloLength == 0)
            return VQ_RESPONDER_PEER_CLOSED;
        if (helloLength < 0)
            return VQ_RESPONDER_RECEIVE_FAILED;
        Hello hello;
        // The fixed part alone is 27 bytes, so a usable hello must be longer than that.
        if (helloLength <= HelloFixedSize || !ReadHello(state, helloLength, hello))
            return VQ_RESPONDER_BAD_HELLO;
        // Both queries settle the FIPS mode, which the toolkit needs before
        // the first digest; each is asked whatever the form.
        const bool fipsOnly = CVqFips140Mode::IsFipsOnly();
        const bool wantsFips = CVqFips140Mode::WantsFips();
        bool aesForm = hello.form == FormAes;
        // The older forms prove the secret with MD5, which FIPS-only mode rules out.
        if (!aesForm && fipsOnly)
            return VQ_RESPONDER_BAD_HELLO;
        // aesForm decides how the hello is proved, aes how the reply is built. An older hello can
        // therefore get an AES reply when FIPS is wanted.
        bool aes = aesForm || wantsFips;

        if (lookup(context, state.name, VQ_SECRET_LOOKUP_CURRENT, state.current) != 0)
            return VQ_RESPONDER_NO_SECRET;
        bool byPrevious = false;
        Proof proof = Authenticates(state, hello, state.current);
        if (proof == Proof::kMatch) {
            // Tells the lookup that the current secret was proved. The same record protects the
            // key material below, so it must still hold that secret afterwards.
            lookup(context, state.name, VQ_SECRET_LOOKUP_AUTHENTICATED, state.current);
        } else {
            // Older forms are not tried with the previous secret, because their reply cannot carry
            // the current one. A failed digest skips this step too.
            if (proof == Proof::kNoMatch && hello.form >= FormLegacy) {
                if (lookup(context, state.name, VQ_SECRET_LOOKUP_PREVIOUS, state.previous) != 0)
                    return VQ_RESPONDER_NOT_AUTHENTICATED;
                proof = Authenticates(state, hello, state.previous);
            }
            // A local failure is reported apart from a wrong secret, so the agent is not blamed
            // for it.
            if (proof == Proof::kFailed)
                return VQ_RESPONDER_INTERNAL_ERROR;
            if (proof != Proof::kMatch)
                return VQ_RESPONDER_NOT_AUTHENTICATED;
            byPrevious = true;
        }

        CCryptoProviderTLI* session = NewSessionCipher(aes, options);
        if (session == nullptr)
            return VQ_RESPONDER_INTERNAL_ERROR;
        holder->SetCryptoProvider(session);
        if (seed != nullptr && seedLength > 0) {
            // The seed goes in before the first random bytes are drawn for this reply, and the
            // caller's copy is wiped once handed over.
            holder->SetRandomSeed(seed, seedLength);
            VqSecureZero(seed, static_cast<size_t>(seedLength));
        }

        unsigned char* reply = state.reply + kFrameFront;
        reply[0] = Marker;
        reply[1] = ReplyFlags(aes, hello, options);
        // Taken from the flags being sent, so both ends use the same key size.
        int keyBits = (reply[1] & Reply56) != 0 ? 56 : 128;
        if (holder->GetRandomBytes(RandomSize, reply + 2) != 0)
            return VQ_RESPONDER_INTERNAL_ERROR;
        int length = BuildKeyMaterial(state, hello, aes, byPrevious, holder, keyBits);
        // The agent can open the material only with the secret it proved, so after a match on the
        // previous secret that one protects it, even though the current secret travels inside.
        int protectedLength =
            length > 0 ? ProtectKeyMaterial(state, hello, aes, length,
                                            byPrevious ? state.previous : state.current)
                       : 0;
        // Wiped here rather than at the end, because the wait for the confirmation can last 30
        // seconds.
        VqSecureZero(state.material, sizeof state.material);
        if (protectedLength <= 0)
            return VQ_RESPONDER_INTERNAL_ERROR;
        int replyLength = ReplyHeaderSize + protectedLength;
        // A partly sent reply counts as a failure, since the agent could not use it.
        if (SendMsg(reply, replyLength) != replyLength)
            return VQ_RESPONDER_SEND_FAILED;

        int recordLength = ReceiveMsg(state.confirmation, HelloBufferSize, kConfirmationTimeoutSeconds);
        if (recordLength < 1)
            return VQ_RESPONDER_CONFIRM_FAILED;
        int plainLength = recordLength;
        // plainLength goes in as the record's size and comes back as the size of the plain text.
        // Success shows that the agent could open the key material.
        holder->Decrypt(state.confirmation, plainLength, state.plain);
        unsigned char masked[ChallengeSize];
        MaskChallenge(state.challenge, masked);
        // A record that fails to decrypt comes out empty; a short one never
        // carries the challenge.
        if (plainLength < ConfirmationSize ||
            !VqConstantTimeEqual(state.plain + ConfirmationChallengeOffset, masked, ChallengeSize))
            return VQ_RESPONDER_BAD_CHALLENGE;

        // The 40-byte minimum checked above also covers the version in bytes 4-7. Form 2 reports
        // version 0 without reading them.
        agentVersion = hello.form == kOldestForm
                           ? 0
                           : static_cast<int>(VqGetBigEndian(state.plain + ConfirmationVersionOffset, 4));
        // Small messages then go out without waiting for earlier ones to be acknowledged. The
        // result is ignored, as the session works without it.
        int on = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return byPrevious ? VQ_RESPONDER_ACCEPTED_PREVIOUS : VQ_RESPONDER_ACCEPTED;
    } catch (...) {
        return VQ_RESPONDER_INTERNAL_ERROR;
    }
}
