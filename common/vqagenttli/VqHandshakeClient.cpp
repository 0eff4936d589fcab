/*
 * Runs the agent's half of a handshake over a socket and installs the resulting session cipher in
 * the holder. VqClientHandshake sends a hello, reads one reply and lets the reply's form bits
 * choose how its key material is opened. ReadTail checks that material against the nonce of the
 * hello, and SendConfirmation then answers with the masked challenge under the new cipher.
 * ClientState carries the secrets between these steps. A new secret from the server reaches the
 * caller last, after the confirmation is sent.
 */
#include "VqHandshakeClient.h"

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
#include "VqAgentTliIO.h"
#include "VqBigEndian.h"
#include "VqCEdge.h"
#include "VqConstantTimeEqual.h"
#include "VqFips140Mode.h"
#include "VqHandshake.h"
#include "VqHandshakeCommon.h"
#include "VqSecureZero.h"

using namespace vqhs;

namespace {

// Bytes kept ahead of each message that is sent: hello and record both reserve them, and the sends
// pass the address behind them.
const int kFrameFront = 4;
const int kConfirmationRecordRoom = 128;

/* Everything the agent side holds during one handshake; wiped when it ends,
   whatever the outcome. */
struct ClientState {
    unsigned char seed[SeedSize];
    unsigned char nonce[NonceSize];
    unsigned char cr[RandomSize];
    unsigned char hello[kFrameFront + HelloBufferSize];
    unsigned char reply[ReplyMaxSize];
    unsigned char material[KeyMaterialMaxSize];
    unsigned char kek[RandomSize];
    unsigned char challenge[ChallengeSize];
    unsigned char confirmation[ConfirmationSize];
    unsigned char record[kFrameFront + kConfirmationRecordRoom];
    char fresh[VQ_HANDSHAKE_SECRET_SIZE];
    bool hasFresh;
    uint32_t freshTime;

    // Filling the object by bytes is valid only while it holds plain data; a member with its own
    // constructor or a virtual method would break it. It also leaves hasFresh false.
    ClientState() { std::memset(this, 0, sizeof *this); }
    ~ClientState() { VqSecureZero(this, sizeof *this); }
};

/* The key blobs of the decrypted key material, with what follows them. */
struct KeyMaterial {
    const unsigned char* keyBlob = nullptr;
    const unsigned char* ivBlob = nullptr;
};

/* Reads SC, the nonce echo and the new secret behind the key blobs: false
   when the echo differs or the lengths do not add up. A new secret's length
   must match the rest of the material exactly. */
bool ReadTail(Cursor& in, ClientState& state)
{
    const unsigned char* challenge = in.Take(ChallengeSize);
    const unsigned char* echo = in.Take(NonceSize);
    uint32_t length = 0;
    if (challenge == nullptr || echo == nullptr || !in.TakeBE32(length))
        return false;
    // The nonce went out in the hello, so a wrong echo means the reply does not answer it. Nothing
    // is copied from the tail before this test passes.
    if (!VqConstantTimeEqual(echo, state.nonce, NonceSize))
        return false;
    std::memcpy(state.challenge, challenge, ChallengeSize);
    // Read as signed, so 0 and values from 0x80000000 up both mean no new secret; the time field
    // is then not read.
    if (static_cast<int32_t>(length) <= 0)
        return true; // nothing handed out
    uint32_t time = 0;
    // The match is exact: a length of 20 needs 20 bytes left behind the time, neither more nor
    // fewer. The Take below therefore cannot come up short.
    if (!in.TakeBE32(time) || in.Remaining() != static_cast<int>(length))
        return false;
    const unsigned char* secret = in.Take(static_cast<int>(length));
    int kept = length > VQ_HANDSHAKE_MAX_NEW_SECRET ? VQ_HANDSHAKE_MAX_NEW_SECRET
                                                    : static_cast<int>(length);
    std::memcpy(state.fresh, secret, static_cast<size_t>(kept));
    state.fresh[kept] = '\0';
    state.hasFresh = true;
    state.freshTime = time;
    return true;
}

bool ReadLegacyMaterial(const unsigned char* p, int length, ClientState& state, KeyMaterial& km)
{
    Cursor in(p, length);
    km.keyBlob = in.Take(LegacyKeyBlockSize);
    km.ivBlob = in.Take(LegacyIvSize);
    return km.keyBlob != nullptr && km.ivBlob != nullptr && ReadTail(in, state);
}

bool ReadAesMaterial(const unsigned char* p, int length, ClientState& state, KeyMaterial& km)
{
    Cursor in(p, length);
    const unsigned char* blobs = in.Take(AesBlobsSize);
    // These five bytes must have fixed values. The last four sit where length bytes would if each
    // were followed by that many bytes: 1, then 1 + 17 = 18, 35 and 52.
    if (blobs == nullptr || blobs[0] != 0 || blobs[1] != 16 || blobs[18] != 16 || blobs[35] != 16 ||
        blobs[52] != 32)
        return false;
    km.keyBlob = blobs + AesKeyBlobOffset;
    km.ivBlob = blobs + AesIvBlobOffset;
    return ReadTail(in, state);
}

/* Decrypts the legacy reply's key material and installs RC2 or RC4. */
int AcceptLegacyReply(ClientState& state, int replyLength, const char* secret, int secretLength,
                      CVqAgentTliCryptoProvider* holder, int keyBits)
{
    // The shortest reply accepted has 94 bytes, and in FIPS-only mode the legacy form is refused
    // even when the server chose it.
    if (replyLength <= 93 || CVqFips140Mode::IsFipsOnly())
        return VQ_HANDSHAKE_FAILED;
    const unsigned char* sr = state.reply + 2;
    CRC2CryptoProviderTLI* keyCipher = NewLegacyKeyCipher(secret, secretLength, sr, LegacyKeyBits);
    if (keyCipher == nullptr)
        return VQ_HANDSHAKE_FAILED;
    int length = replyLength - ReplyHeaderSize;
    keyCipher->Decrypt(state.reply + ReplyHeaderSize, length, state.material);
    delete keyCipher;
    KeyMaterial km;
    // The material is parsed before the holder is touched, so a bad reply leaves its cipher
    // unchanged.
    if (length <= 0 || !ReadLegacyMaterial(state.material, length, state, km))
        return VQ_HANDSHAKE_FAILED;
    CCryptoProviderTLI* session;
    if ((state.reply[1] & ReplyRc2) != 0)
        session = new (std::nothrow) CRC2CryptoProviderTLI;
    else
        session = new (std::nothrow) CRC4CryptoProviderTLI;
    if (session == nullptr)
        return VQ_HANDSHAKE_FAILED;
    holder->SetCryptoProvider(session);
    holder->SetSessionKey(km.keyBlob, km.ivBlob, keyBits, 1);
    return VQ_HANDSHAKE_OK;
}

/* Unwraps the AES reply's key material and installs the AES cipher. */
int AcceptAesReply(ClientState& state, int replyLength, const char* secret, int secretLength,
                   CVqAgentTliCryptoProvider* holder, int keyBits)
{
    int wrappedLength = replyLength - ReplyHeaderSize;
    // The upper limit is the size of state.material, which receives the unwrapped bytes.
    if (replyLength <= 122 || wrappedLength > KeyMaterialMaxSize)
        return VQ_HANDSHAKE_FAILED;
    const unsigned char* sr = state.reply + 2;
    // The wrapping key is derived from the secret, cr and the reply's bytes from offset 2, so cr
    // must still hold what the hello carried.
    if (AesKeyEncryptionKey(secret, secretLength, state.cr, sr, state.kek) != 0)
        return VQ_HANDSHAKE_FAILED;
    CAesKeyWrapper unwrapper;
    int rc = unwrapper.SetWrappingKey(state.kek, RandomSize);
    // Wiped before the result is looked at, so the failure path clears it too.
    VqSecureZero(state.kek, sizeof state.kek);
    if (rc != 0)
        return VQ_HANDSHAKE_FAILED;
    int length = unwrapper.Unwrap(state.reply + ReplyHeaderSize, wrappedLength, state.material);
    KeyMaterial km;
    if (length <= 0 || !ReadAesMaterial(state.material, length, state, km))
        return VQ_HANDSHAKE_FAILED;
    CCryptoProviderTLI* session = new (std::nothrow) CAesCryptoProviderTLI;
    if (session == nullptr)
        return VQ_HANDSHAKE_FAILED;
    holder->SetCryptoProvider(session);
    holder->SetSessionKey(km.keyBlob, km.ivBlob, keyBits, 1);
    return VQ_HANDSHAKE_OK;
}

/* Builds the hello into state.hello (behind the frame's front bytes); its
   length, or 0 when a digest failed. */
int BuildHello(ClientState& state, bool aes, CCryptoProviderTLI& random, const char* agentName,
               const char* secret, int secretLength)
{
    unsigned char* hello = state.hello + kFrameFront;
    size_t nameLength = strnlen(agentName, VQ_HANDSHAKE_MAX_NAME);
    int n = static_cast<int>(nameLength);
    // The lowered name goes straight into the hello because the legacy digest reads it from there.
    LowerName(reinterpret_cast<const unsigned char*>(agentName), n, hello + HelloNameOffset);
    if (aes) {
        if (random.GetRandomBytes(RandomSize, state.cr) != 0)
            return 0;
        std::memcpy(hello, state.cr, RandomSize);
    } else if (LegacyHelloDigest(secret, secretLength, hello + HelloNameOffset, n, hello) != 0) {
        return 0;
    }
    // Bytes 16 to 18 stand ahead of the name. A name of 5 characters gives 5 in hello[18] and puts
    // the nonce at HelloNameOffset + 5.
    hello[16] = Marker;
    hello[17] = aes ? FormAes : FormLegacy;
    hello[18] = static_cast<unsigned char>(n);
    std::memcpy(hello + HelloNameOffset + n, state.nonce, NonceSize);
    if (!aes)
        return HelloFixedSize + n;
    // Computed last, since it covers everything from the start of the hello to the end of the
    // name; it is stored behind the nonce.
    if (HelloMac(secret, secretLength, hello, HelloNameOffset + n,
                 hello + HelloFixedSize + n) != 0)
        return 0;
    return HelloFixedSize + HelloMacSize + n;
}

/* Sends the confirmation: the version, 24 random bytes and the masked
   challenge, as one record of the new session cipher. */
int SendConfirmation(ClientState& state, int* socket, CVqAgentTliCryptoProvider* holder,
                     unsigned long apiVersion)
{
    unsigned char* c = state.confirmation;
    c[0] = 0x00;
    c[1] = 0x05;
    c[2] = 0x00;
    c[3] = 0x04;
    VqPutBigEndian(c + ConfirmationVersionOffset, static_cast<uint32_t>(apiVersion), 4);
    if (holder->GetRandomBytes(ConfirmationChallengeOffset - 8, c + 8) != 0)
        return VQ_HANDSHAKE_FAILED;
    MaskChallenge(state.challenge, c + ConfirmationChallengeOffset);
    int length = ConfirmationSize;
    holder->Encrypt(c, length, state.record + kFrameFront);
    if (length <= 0 || VqAgentTli_TCPSendMsg(socket, state.record + kFrameFront, length) != length)
        return VQ_HANDSHAKE_SEND_FAILED;
    return VQ_HANDSHAKE_OK;
}

} // namespace

int VqClientHandshake(int* socket, CVqAgentTliCryptoProvider* holder, unsigned long apiVersion,
                      const char* agentName, const char* secret, char* newSecret,
                      long* newSecretTime, int replyTimeoutSeconds)
{
    if (socket == nullptr || holder == nullptr || agentName == nullptr || secret == nullptr)
        return VQ_HANDSHAKE_FAILED;
    // Asked whatever the form: the query settles the FIPS mode, which the
    // toolkit needs before its first call.
    const bool wantsFips = CVqFips140Mode::WantsFips();
    // FIPS mode overrides the version: the hello then takes the AES form whatever apiVersion asks
    // for.
    bool aes = (apiVersion & FormMask) == FormAes || wantsFips;

    ClientState state;
    CAesCryptoProviderTLI random;
    // Drawn from a local provider, because the holder gets its session cipher after the reply.
    if (random.GetRandomBytes(SeedSize, state.seed) != 0 ||
        random.GetRandomBytes(NonceSize, state.nonce) != 0)
        return VQ_HANDSHAKE_FAILED;
    int secretLength = SecretLength(secret);
    int helloLength = BuildHello(state, aes, random, agentName, secret, secretLength);
    if (helloLength == 0)
        return VQ_HANDSHAKE_FAILED;
    if (VqAgentTli_TCPSendMsg(socket, state.hello + kFrameFront, helloLength) != helloLength)
        return VQ_HANDSHAKE_SEND_FAILED;

    int replyLength = VqAgentTli_TCPReceiveMsg(socket, state.reply, ReplyMaxSize, replyTimeoutSeconds);
    if (replyLength == VQ_TLI_RECV_TIMEOUT)
        return VQ_HANDSHAKE_TIMEOUT;
    // A reply shorter than the header, or a failed receive with a negative result, is refused
    // before the flags are read.
    if (replyLength <= ReplyHeaderSize - 1 || state.reply[0] != Marker)
        return VQ_HANDSHAKE_FAILED;
    unsigned char flags = state.reply[1];
    int keyBits = (flags & Reply56) != 0 ? 56 : 128;
    int rc;
    // The form comes from the reply, not from aes; a value that is neither form fails.
    switch (flags & FormMask) {
    case FormLegacy:
        rc = AcceptLegacyReply(state, replyLength, secret, secretLength, holder, keyBits);
        break;
    case FormAes:
        rc = AcceptAesReply(state, replyLength, secret, secretLength, holder, keyBits);
        break;
    default:
        rc = VQ_HANDSHAKE_FAILED;
    }
    // The session keys now live in the cipher alone.
    VqSecureZero(state.material, sizeof state.material);
    if (rc != VQ_HANDSHAKE_OK)
        return rc;

    // Seeded after the cipher is installed and before SendConfirmation draws random bytes from the
    // holder.
    holder->SetRandomSeed(state.seed, SeedSize);
    VqSecureZero(state.seed, sizeof state.seed);
    rc = SendConfirmation(state, socket, holder, apiVersion);
    if (rc != VQ_HANDSHAKE_OK)
        return rc;

    int on = 1;
    // Set once the confirmation is out; a failure has its own code although the session cipher is
    // already installed.
    if (::setsockopt(*socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        return VQ_HANDSHAKE_NODELAY_FAILED;
    if (!state.hasFresh)
        return VQ_HANDSHAKE_OK;
    // A secret handed out needs a buffer with room for VQ_HANDSHAKE_MAX_NEW_SECRET characters and
    // a NUL, while the time is optional.
    if (newSecret == nullptr)
        return VQ_HANDSHAKE_FAILED;
    std::memcpy(newSecret, state.fresh, std::strlen(state.fresh) + 1);
    if (newSecretTime != nullptr)
        *newSecretTime = static_cast<long>(state.freshTime);
    return VQ_HANDSHAKE_NEW_SECRET;
}

// Runs the same handshake inside VqAtCEdge, with the wait for the reply fixed at 30 seconds.
int VqAgentTli_TCPClientHandshake(int* socket, CVqAgentTliCryptoProvider* holder,
                                  unsigned long apiVersion, const char* agentName,
                                  const char* secret, char* newSecret, long* newSecretTime)
{
    return VqAtCEdge(static_cast<int>(VQ_HANDSHAKE_FAILED), [&] {
        return VqClientHandshake(socket, holder, apiVersion, agentName, secret, newSecret,
                                 newSecretTime, VQ_HANDSHAKE_REPLY_TIMEOUT_SECONDS);
    });
}
