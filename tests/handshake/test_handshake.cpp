/*
 * Runs the agent and responder sides of the connection handshake over loopback sockets, first
 * against each other and then each against a scripted peer. The exchange has three messages: the
 * agent's hello, the responder's reply with protected key material, and the agent's encrypted
 * confirmation, which returns the masked challenge. The peer under script builds or opens its
 * messages with the OpenSSL references, so an error shared by both library sides still shows. The
 * responder or scripted server works on its own thread, and a test must join it before reading
 * what it recorded. The FIPS mode is settled before the toolkit starts, except in the tests that
 * check a fresh process.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <string>

#include "AesCryptoProviderTLI.h"
#include "HandshakePeers.h"
#include "LumiqPrep.h"
#include "RC2CryptoProviderTLI.h"
#include "RC4CryptoProviderTLI.h"
#include "VqFips140Mode.h"
#include "VqHandshakeClient.h"
#include "VqLoopbackSockets.h"

using namespace peers;

namespace {

// The capitals show whether a side lower-cases the name. The length of ten enters the offsets and
// sizes that the hello tests expect.
const char kName[] = "AgentNAME1"; // ten characters, capitals among them
const char kLowerName[] = "agentname1";

/* Every case runs in its own process, so each may settle the FIPS mode. */
void UseFipsMode(int mode)
{
    // The mode has to be set before the toolkit is prepared, and both before either side of the
    // handshake runs.
    ASSERT_TRUE(CVqFips140Mode::SetMode(mode));
    ASSERT_EQ(Vq_LumiqPrep(), 0) << "toolkit not ready; is ZXPKIHOME set?";
}

const char* CipherKind(CVqAgentTliCryptoProvider& holder)
{
    // dynamic_cast on a null pointer yields null, so a holder without a cipher falls through to
    // "none".
    CCryptoProviderTLI* c = holder.GetCryptoProvider();
    if (dynamic_cast<CAesCryptoProviderTLI*>(c))
        return "AES";
    if (dynamic_cast<CRC2CryptoProviderTLI*>(c))
        return "RC2";
    if (dynamic_cast<CRC4CryptoProviderTLI*>(c))
        return "RC4";
    return "none";
}

/* The agent side on the client end of a loopback pair. */
struct Agent {
    CVqAgentTliCryptoProvider holder;
    char newSecret[VQ_HANDSHAKE_SECRET_SIZE] = {};
    // The handshake should write a time only along with a new secret, so a remaining -1 proves
    // that none was handed out.
    long newTime = -1;

    int Run(VqLoopbackPair& pair, unsigned long api, const char* secret, const char* name = kName,
            int timeoutSeconds = VQ_HANDSHAKE_REPLY_TIMEOUT_SECONDS)
    {
        return VqClientHandshake(&pair.client, &holder, api, name, secret, newSecret, &newTime,
                                 timeoutSeconds);
    }
};

/* Hands the server end of the pair over to a peer that closes it itself. */
int TakeServer(VqLoopbackPair& pair)
{
    int s = pair.server;
    // The responder closes the descriptor it is given. Giving up the pair's copy leaves one owner,
    // so the number is not closed twice.
    pair.server = -1;
    return s;
}

} // namespace

// Agent against responder, in every form and mode the two may meet in.

struct FormCase {
    const char* name;
    int mode;
    unsigned long api;
    // Options go to the responder only; the agent's side of a case is set by mode and api.
    unsigned char options;
    const char* cipher;
};

// GoogleTest finds this by argument type and prints the case name in place of the raw bytes of the
// struct.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class AgentMeetsResponder : public ::testing::TestWithParam<FormCase> {};

// The responder runs on its thread while the agent runs here, because each blocks until the
// other's next message arrives. All responder fields are read after Join, which also makes the
// thread's writes visible.
TEST_P(AgentMeetsResponder, ConnectsWithMatchingSessionKeys)
{
    const FormCase& c = GetParam();
    UseFipsMode(c.mode);
    VqLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    Responder responder;
    responder.Start(TakeServer(pair), c.options);
    Agent agent;
    EXPECT_EQ(agent.Run(pair, c.api, responder.secrets.current.c_str()), VQ_HANDSHAKE_OK);
    EXPECT_EQ(responder.Join(), VQ_RESPONDER_ACCEPTED);

    EXPECT_EQ(responder.agentVersion, static_cast<int>(c.api));
    // The second call tells the look-up that the agent has proven itself; the previous secret must
    // not be asked for when the current one matches.
    EXPECT_EQ(responder.secrets.ops, (std::vector<int>{VQ_SECRET_LOOKUP_CURRENT, VQ_SECRET_LOOKUP_AUTHENTICATED}));
    EXPECT_EQ(responder.secrets.name, kLowerName);
    // The caller's seed buffer must come back as zeros after the handshake.
    EXPECT_TRUE(responder.seedWiped);
    EXPECT_STREQ(CipherKind(agent.holder), c.cipher);
    EXPECT_STREQ(CipherKind(responder.holder), c.cipher);
    // Each direction is tried separately, as a key mismatch could affect just one of them.
    EXPECT_TRUE(RecordsFlow(agent.holder, responder.holder));
    EXPECT_TRUE(RecordsFlow(responder.holder, agent.holder));
    EXPECT_EQ(agent.newTime, -1) << "no new secret handed out";

    int delay = 0;
    socklen_t length = sizeof delay;
    ASSERT_EQ(::getsockopt(pair.client, IPPROTO_TCP, TCP_NODELAY, &delay, &length), 0);
    // getsockopt may report any non-zero value for an option that is on, so the test does not
    // compare with 1.
    EXPECT_NE(delay, 0);
}

// Under COMPAT the agent's version decides: 0x500 and 0x600 stay with the legacy form and 0x606
// brings AES. MIGRATE and ONLY bring AES even for 0x600. The RC2 option chooses between the legacy
// ciphers and leaves an AES connection alone, as AesByVersion shows.
INSTANTIATE_TEST_SUITE_P(
    Forms, AgentMeetsResponder,
    ::testing::Values(FormCase{"LegacyRc4", FIPS140_COMPAT, 0x600, 0, "RC4"},
                      FormCase{"LegacyRc2", FIPS140_COMPAT, 0x600, VQ_RESPONDER_LEGACY_RC2, "RC2"},
                      FormCase{"LegacyFromBootstrapVersion", FIPS140_COMPAT, 0x500, 0, "RC4"},
                      FormCase{"AesByVersion", FIPS140_COMPAT, 0x606, VQ_RESPONDER_LEGACY_RC2, "AES"},
                      FormCase{"AesByMigrate", FIPS140_MIGRATE, 0x600, 0, "AES"},
                      FormCase{"AesByOnly", FIPS140_ONLY, 0x600, 0, "AES"},
                      FormCase{"AesOnly606", FIPS140_ONLY, 0x606, VQ_RESPONDER_ALLOW_56BIT, "AES"}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

class PreviousSecret : public ::testing::TestWithParam<unsigned long> {};

// The agent proves itself with the older secret. The responder then reports the separate code
// ACCEPTED_PREVIOUS, and its reply carries the current secret and its time, which Run leaves in
// newSecret and newTime.
TEST_P(PreviousSecret, IsAcceptedOnceAndTheCurrentOneHandedOut)
{
    UseFipsMode(FIPS140_COMPAT);
    VqLoopbackPair pair;
    Responder responder;
    responder.Start(TakeServer(pair));
    Agent agent;
    EXPECT_EQ(agent.Run(pair, GetParam(), responder.secrets.previous.c_str()), VQ_HANDSHAKE_NEW_SECRET);
    EXPECT_EQ(responder.Join(), VQ_RESPONDER_ACCEPTED_PREVIOUS);
    // Unlike an agent with the current secret, this one causes no AUTHENTICATED call; the look-up
    // for the previous secret is the last.
    EXPECT_EQ(responder.secrets.ops, (std::vector<int>{VQ_SECRET_LOOKUP_CURRENT, VQ_SECRET_LOOKUP_PREVIOUS}));
    EXPECT_STREQ(agent.newSecret, responder.secrets.current.c_str());
    EXPECT_EQ(agent.newTime, responder.secrets.currentTime);
    EXPECT_TRUE(RecordsFlow(agent.holder, responder.holder));
}

INSTANTIATE_TEST_SUITE_P(Forms, PreviousSecret, ::testing::Values(0x600ul, 0x606ul),
                         [](const ::testing::TestParamInfo<unsigned long>& info) {
                             return std::string(info.param == 0x606 ? "Aes" : "Legacy");
                         });

// The responder's look-up failures and a wrong secret.

struct LookupCase {
    const char* name;
    unsigned long api;
    bool wrongSecret;
    bool currentFails;
    bool previousFails;
    // The responder's own result; the agent sees VQ_HANDSHAKE_FAILED in every case.
    int expected;
    // The look-ups in call order, where 0 asks for the current secret and 2 for the previous one.
    std::vector<int> ops;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class ResponderRefusesAgent : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ResponderRefusesAgent, AndTheAgentFails)
{
    const LookupCase& c = GetParam();
    UseFipsMode(FIPS140_COMPAT);
    VqLoopbackPair pair;
    Responder responder;
    // The failures must be set before Start, since the responder's thread reads them from then on.
    responder.secrets.currentFails = c.currentFails;
    responder.secrets.previousFails = c.previousFails;
    responder.Start(TakeServer(pair));
    Agent agent;
    std::string secret = c.wrongSecret ? "not the secret" : responder.secrets.current;
    EXPECT_EQ(agent.Run(pair, c.api, secret.c_str()), VQ_HANDSHAKE_FAILED);
    EXPECT_EQ(responder.Join(), c.expected);
    EXPECT_EQ(responder.secrets.ops, c.ops);
}

// A wrong secret leads to a second look-up, and whether that finds a secret that does not match or
// fails outright, the agent counts as not authenticated. A failing look-up of the current secret
// ends at once with its own code, although the agent's secret is right.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResponderRefusesAgent,
    ::testing::Values(LookupCase{"WrongSecretLegacy", 0x600, true, false, false,
                                 VQ_RESPONDER_NOT_AUTHENTICATED, {0, 2}},
                      LookupCase{"WrongSecretAes", 0x606, true, false, false,
                                 VQ_RESPONDER_NOT_AUTHENTICATED, {0, 2}},
                      LookupCase{"NoCurrentSecret", 0x606, false, true, false,
                                 VQ_RESPONDER_NO_SECRET, {0}},
                      LookupCase{"NoPreviousSecret", 0x600, true, false, true,
                                 VQ_RESPONDER_NOT_AUTHENTICATED, {0, 2}}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

TEST(ResponderSecret, TooShortToDeriveTheAesKeyIsAnInternalFailure)
{
    UseFipsMode(FIPS140_COMPAT);
    VqLoopbackPair pair;
    Responder responder;
    // Both sides hold the same three characters, so the agent is not at fault. The expected code
    // therefore differs from that of a wrong secret.
    responder.secrets.current = "abc";
    responder.Start(TakeServer(pair));
    Agent agent;
    EXPECT_EQ(agent.Run(pair, 0x606, "abc"), VQ_HANDSHAKE_FAILED);
    EXPECT_EQ(responder.Join(), VQ_RESPONDER_INTERNAL_ERROR);
}

// The agent's hello, byte for byte.

TEST(AgentHello, LegacyFormCarriesTheMd5ProofOfTheLowerCasedName)
{
    UseFipsMode(FIPS140_COMPAT);
    VqLoopbackPair pair;
    ScriptedServer server;
    // An empty reply makes the server shut the connection down after it has kept the hello. It is
    // lent pair.server and does not close it, so TakeServer is not used here.
    server.Start(pair.server, [](const AgentHello&) { return Bytes(); });
    Agent agent;
    EXPECT_EQ(agent.Run(pair, 0x600, "s3cret"), VQ_HANDSHAKE_FAILED) << "no reply";
    // server.hello is written on the server's thread and may be read only after this.
    server.Join();

    const Bytes& h = server.hello.bytes;
    // 16 bytes of proof, 3 of marker, form and name length, 10 of name and 8 of nonce make 37.
    ASSERT_EQ(h.size(), 37u);
    // The digest runs over the secret directly followed by the lower-cased name, with nothing
    // between them.
    EXPECT_EQ(Slice(h, 0, 16), ref::Md5(ref::Of(std::string("s3cret") + kLowerName)));
    EXPECT_EQ(Slice(h, 16, 3), (Bytes{4, 5, 10}));
    EXPECT_EQ(Slice(h, 19, 10), ref::Of(kLowerName));
}

TEST(AgentHello, AesFormCarriesTheFoldedMacOverEverythingButTheNonce)
{
    UseFipsMode(FIPS140_COMPAT);
    VqLoopbackPair pair;
    ScriptedServer server;
    server.Start(pair.server, [](const AgentHello&) { return Bytes(); });
    Agent agent;
    EXPECT_EQ(agent.Run(pair, 0x606, "s3cret"), VQ_HANDSHAKE_FAILED);
    server.Join();

    const Bytes& h = server.hello.bytes;
    // The AES form starts with 16 random bytes in place of the proof and adds a 16-byte MAC at the
    // end: 16 + 3 + 10 + 8 + 16 = 53.
    ASSERT_EQ(h.size(), 53u);
    EXPECT_EQ(Slice(h, 16, 3), (Bytes{4, 6, 10}));
    EXPECT_EQ(Slice(h, 19, 10), ref::Of(kLowerName));
    // The MAC covers bytes 0 to 28, which end with the name. The nonce at 29 to 36 lies between
    // the covered part and the MAC.
    EXPECT_EQ(Slice(h, 37, 16), ref::HelloMac("s3cret", Slice(h, 0, 29)));
    EXPECT_NE(Slice(h, 0, 16), Bytes(16, 0)) << "a fresh client random";
}

TEST(AgentHello, LongNamesAreCutTo255BytesInTheNameAndTheProof)
{
    UseFipsMode(FIPS140_COMPAT);
    std::string name(300, 'Q');
    VqLoopbackPair pair;
    ScriptedServer server;
    server.Start(pair.server, [](const AgentHello&) { return Bytes(); });
    Agent agent;
    EXPECT_EQ(agent.Run(pair, 0x600, "s3cret", name.c_str()), VQ_HANDSHAKE_FAILED);
    server.Join();

    const Bytes& h = server.hello.bytes;
    // The name length has a single byte, so 255 is the most it can state; the other 27 bytes are
    // the fixed fields.
    ASSERT_EQ(h.size(), 27u + 255u);
    EXPECT_EQ(h[18], 255);
    // The cut has to come before the digest. A proof over all 300 characters could not be checked
    // by a peer that receives 255.
    EXPECT_EQ(Slice(h, 0, 16), ref::Md5(ref::Of("s3cret" + std::string(255, 'q'))));
}

// Replies from a scripted server: what the agent accepts and refuses.

namespace {

const char kSecret[] = "scripted secret";
// A fixed server random makes every scripted reply reproducible apart from what it takes from the
// agent's hello.
const Bytes kServerRandom = Pattern(16, 0x71);

enum ReplyForm { kLegacyReply, kAesReply };

/* A reply as a correct server would make it for the hello, after edit has
   had its way with the key material. */
Bytes MakeReply(const AgentHello& hello, ReplyForm form, unsigned char flags,
                const std::function<void(Material&)>& edit, Material* sent = nullptr)
{
    // The material echoes the nonce of the hello just received, so a reply without an edit is
    // acceptable and each edit brings in a single deviation.
    Material m = form == kAesReply ? AesMaterial(hello.nonce) : LegacyMaterial(hello.nonce);
    if (edit)
        edit(m);
    // Copied after the edit, so the test can key its own cipher from exactly what went out.
    if (sent != nullptr)
        *sent = m;
    // A legacy hello carries no client random. hello.cr then stays at sixteen zero bytes, and the
    // agent must use the same for an AES reply to match.
    return form == kAesReply ? AesReply(flags, kServerRandom, hello.cr, kSecret, m.Joined())
                             : LegacyReply(flags, kServerRandom, kSecret, m.Joined());
}

std::unique_ptr<CCryptoProviderTLI> ServerCipher(unsigned char flags)
{
    // The low four bits of the flags name the form and 0x40 selects RC2 within the legacy form. So
    // 0x86 gives AES, 0xC5 gives RC2 and 0x05 gives RC4.
    if ((flags & 0x0F) == 6)
        return std::unique_ptr<CCryptoProviderTLI>(new CAesCryptoProviderTLI);
    if ((flags & 0x40) != 0)
        return std::unique_ptr<CCryptoProviderTLI>(new CRC2CryptoProviderTLI);
    return std::unique_ptr<CCryptoProviderTLI>(new CRC4CryptoProviderTLI);
}

} // namespace

struct AcceptCase {
    const char* name;
    int mode;
    unsigned long api;
    ReplyForm form;
    unsigned char flags;
    // Null sends the key material unchanged.
    std::function<void(Material&)> edit;
    int expected;
    // The size of the encrypted confirmation on the wire. The plain text has 40 bytes in every
    // case, and the record has 60 with RC4, 48 with RC2 and 80 with AES.
    size_t recordSize;
};

void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.name; }

class AgentAcceptsReply : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(AgentAcceptsReply, AndConfirmsWithTheMaskedChallenge)
{
    const AcceptCase& c = GetParam();
    UseFipsMode(c.mode);
    VqLoopbackPair pair;
    ScriptedServer server;
    Material sent;
    server.Start(pair.server, [&](const AgentHello& h) { return MakeReply(h, c.form, c.flags, c.edit, &sent); });
    Agent agent;
    int rc = agent.Run(pair, c.api, kSecret);
    // Joining before the first ASSERT ensures that the script no longer writes to sent when the
    // test reads it or returns early.
    server.Join();
    ASSERT_EQ(rc, c.expected);
    EXPECT_STREQ(CipherKind(agent.holder), c.form == kAesReply ? "AES" : (c.flags & 0x40) ? "RC2" : "RC4");

    // The server keys its side from what it sent and reads the confirmation.
    bool aes = c.form == kAesReply;
    std::unique_ptr<CCryptoProviderTLI> cipher = ServerCipher(c.flags);
    // Flag 0x80 asks for 56-bit keys. The last argument is 0 because the test plays the server
    // here; in ResponderReply it plays the agent and passes 1.
    cipher->SetSessionKey(sent.KeyBlob(aes), sent.IvBlob(aes), (c.flags & 0x80) ? 56 : 128, 0);
    ASSERT_EQ(server.third.size(), c.recordSize);
    Bytes plain(server.third.size());
    int length = static_cast<int>(server.third.size());
    // Decrypt replaces length with the plain size, which is what the next line checks.
    cipher->Decrypt(server.third.data(), length, plain.data());
    ASSERT_EQ(length, 40);
    // A fixed four-byte start is followed by the agent's version, high byte first: 0x606 arrives
    // as 0, 0, 6, 6.
    EXPECT_EQ(Slice(plain, 0, 8), ref::Join(Bytes{0, 5, 0, 4}, BE32(static_cast<uint32_t>(c.api))));
    // The challenge fills the last eight of the 40 bytes. Bytes 8 to 31 are left unchecked.
    EXPECT_EQ(Slice(plain, 32, 8), Masked(sent.sc));
}

// The agent follows the form of the reply and not that of its hello: it takes a legacy reply to an
// AES hello and the reverse, while ONLY refuses legacy replies, as LegacyUnderOnly shows further
// down. In the last case the length 0x80000000 is negative as a signed number and must count as no
// new secret, so the result is OK and not NEW_SECRET.
INSTANTIATE_TEST_SUITE_P(
    Replies, AgentAcceptsReply,
    ::testing::Values(
        AcceptCase{"Rc4", FIPS140_COMPAT, 0x600, kLegacyReply, 0x05, nullptr, VQ_HANDSHAKE_OK, 60},
        AcceptCase{"Rc2With56BitKeys", FIPS140_COMPAT, 0x600, kLegacyReply, 0xC5, nullptr, VQ_HANDSHAKE_OK, 48},
        AcceptCase{"LegacyReplyToAesHello", FIPS140_COMPAT, 0x606, kLegacyReply, 0x45, nullptr, VQ_HANDSHAKE_OK, 48},
        AcceptCase{"LegacyReplyUnderMigrate", FIPS140_MIGRATE, 0x600, kLegacyReply, 0x05, nullptr, VQ_HANDSHAKE_OK, 60},
        AcceptCase{"AesReplyToLegacyHello", FIPS140_COMPAT, 0x600, kAesReply, 0x06, nullptr, VQ_HANDSHAKE_OK, 80},
        AcceptCase{"AesWith56BitKeys", FIPS140_ONLY, 0x606, kAesReply, 0x86, nullptr, VQ_HANDSHAKE_OK, 80},
        AcceptCase{"NegativeSecretLengthMeansNone", FIPS140_COMPAT, 0x606, kAesReply, 0x06,
                   [](Material& m) { m.tail = BE32(0x80000000u); }, VQ_HANDSHAKE_OK, 80}),
    [](const ::testing::TestParamInfo<AcceptCase>& info) { return std::string(info.param.name); });

class NewSecretOf300 : public ::testing::TestWithParam<ReplyForm> {};

TEST_P(NewSecretOf300, IsCutTo255Characters)
{
    UseFipsMode(FIPS140_COMPAT);
    // Repeating letters make a shifted or wrongly cut copy differ from the expected prefix.
    Bytes secret(300);
    for (size_t i = 0; i < secret.size(); ++i)
        secret[i] = static_cast<unsigned char>('a' + i % 26);
    VqLoopbackPair pair;
    ScriptedServer server;
    server.Start(pair.server, [&](const AgentHello& h) {
        return MakeReply(h, GetParam(), GetParam() == kAesReply ? 0x06 : 0x05,
                         [&](Material& m) { m.tail = NewSecret(300, 0xF0000001u, secret); });
    });
    Agent agent;
    EXPECT_EQ(agent.Run(pair, GetParam() == kAesReply ? 0x606 : 0x600, kSecret), VQ_HANDSHAKE_NEW_SECRET);
    server.Join();
    // The agent still accepts the reply and keeps the first 255 characters. Building a string from
    // the buffer also relies on the terminator behind them.
    EXPECT_EQ(std::string(agent.newSecret), std::string(secret.begin(), secret.begin() + 255));
    // With its top bit set, this time would turn negative if it were read as a signed 32-bit
    // number.
    EXPECT_EQ(agent.newTime, 0xF0000001L) << "the time is an unsigned 32-bit value";
}

INSTANTIATE_TEST_SUITE_P(Forms, NewSecretOf300, ::testing::Values(kLegacyReply, kAesReply),
                         [](const ::testing::TestParamInfo<ReplyForm>& info) {
                             return std::string(info.param == kAesReply ? "Aes" : "Legacy");
                         });

struct RefuseCase {
    const char* name;
    int mode;
    unsigned long api;
    // Builds the whole reply, so a case can also spoil the header or the length and not just the
    // key material.
    std::function<Bytes(const AgentHello&)> reply;
};

void PrintTo(const RefuseCase& c, std::ostream* os) { *os << c.name; }

class AgentRefusesReply : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(AgentRefusesReply, WithProtocolFailure)
{
    UseFipsMode(GetParam().mode);
    VqLoopbackPair pair;
    ScriptedServer server;
    // A refusing agent sends no third message, so the server is told not to wait its five seconds
    // for one.
    server.Start(pair.server, GetParam().reply, ScriptedServer::SendOnly);
    Agent agent;
    EXPECT_EQ(agent.Run(pair, GetParam().api, kSecret), VQ_HANDSHAKE_FAILED);
    server.Join();
    // Some refused replies do carry a new secret. None of it may reach the caller, so the time
    // must be untouched.
    EXPECT_EQ(agent.newTime, -1);
}

namespace {

Bytes Cut(Bytes b, size_t n)
{
    b.resize(n);
    return b;
}

std::function<Bytes(const AgentHello&)> Legacy(std::function<void(Material&)> edit = nullptr)
{
    // The edit is captured by value because the returned function runs later, on the server's
    // thread.
    return [edit](const AgentHello& h) { return MakeReply(h, kLegacyReply, 0x05, edit); };
}

std::function<Bytes(const AgentHello&)> Aes(std::function<void(Material&)> edit = nullptr)
{
    return [edit](const AgentHello& h) { return MakeReply(h, kAesReply, 0x06, edit); };
}

// Changing the last byte of the echo shows that the agent compares all eight bytes.
void FlipEcho(Material& m) { m.echo[7] ^= 0x01; }
// The length field says 10 while 11 bytes follow, and the next helper sends 9. The stated length
// must match what is there exactly.
void SecretOneLonger(Material& m) { m.tail = NewSecret(10, 1, Bytes(11, 'n')); }
void SecretOneShorter(Material& m) { m.tail = NewSecret(10, 1, Bytes(9, 'n')); }

} // namespace

// A complete legacy reply has 98 bytes: 18 of header and 76 of material padded to 80. A complete
// AES reply has 138: the same header and 105 of material, salted to 112 and wrapped to 120. The
// cuts to 93, 122 and 17 bytes therefore lose real content. The legacy reply with a one-byte tail
// still has 98 bytes on the wire but decrypts to 73, three fewer than the fields need. In the AES
// layout byte 52 is a length that must be 32.
INSTANTIATE_TEST_SUITE_P(
    Replies, AgentRefusesReply,
    ::testing::Values(
        RefuseCase{"LegacyOf93Bytes", FIPS140_COMPAT, 0x600,
                   [](const AgentHello& h) { return Cut(Legacy()(h), 93); }},
        RefuseCase{"AesOf122Bytes", FIPS140_COMPAT, 0x606,
                   [](const AgentHello& h) { return Cut(Aes()(h), 122); }},
        RefuseCase{"LegacyUnderOnly", FIPS140_ONLY, 0x606, Legacy()},
        RefuseCase{"LegacyNonceEcho", FIPS140_COMPAT, 0x600, Legacy(FlipEcho)},
        RefuseCase{"AesNonceEcho", FIPS140_COMPAT, 0x606, Aes(FlipEcho)},
        RefuseCase{"LegacySecretOneByteLonger", FIPS140_COMPAT, 0x600, Legacy(SecretOneLonger)},
        RefuseCase{"LegacySecretOneByteShorter", FIPS140_COMPAT, 0x600, Legacy(SecretOneShorter)},
        RefuseCase{"AesSecretOneByteLonger", FIPS140_COMPAT, 0x606, Aes(SecretOneLonger)},
        RefuseCase{"AesSecretOneByteShorter", FIPS140_COMPAT, 0x606, Aes(SecretOneShorter)},
        // Long enough on the wire, but it decrypts to less than the fields read.
        RefuseCase{"LegacyMaterialShorterThanItsFields", FIPS140_COMPAT, 0x600,
                   Legacy([](Material& m) { m.tail = Bytes(1, 0); })},
        RefuseCase{"AesBlobLengthByte", FIPS140_COMPAT, 0x606, Aes([](Material& m) { m.keys[52] = 31; })},
        RefuseCase{"AesUnderAnotherSecret", FIPS140_COMPAT, 0x606,
                   [](const AgentHello& h) {
                       // Another secret gives another key-encryption key, so unwrapping fails its
                       // integrity check.
                       return AesReply(0x06, kServerRandom, h.cr, "another secret",
                                       AesMaterial(h.nonce).Joined());
                   }},
        RefuseCase{"AesWithAForeignClientRandom", FIPS140_COMPAT, 0x606,
                   [](const AgentHello& h) {
                       // The secret is right here, but the key-encryption key also depends on the
                       // client random, which the agent chose itself and sent in its hello.
                       return AesReply(0x06, kServerRandom, Bytes(16, 0), kSecret, AesMaterial(h.nonce).Joined());
                   }},
        RefuseCase{"WrongMarker", FIPS140_COMPAT, 0x600,
                   [](const AgentHello& h) {
                       Bytes r = Legacy()(h);
                       // Byte 0 of a reply must be 4.
                       r[0] = 5;
                       return r;
                   }},
        RefuseCase{"UnknownForm", FIPS140_COMPAT, 0x600,
                   [](const AgentHello& h) {
                       Bytes r = Legacy()(h);
                       // The low bits now say 7, which is neither the legacy form 5 nor the AES
                       // form 6.
                       r[1] = 0x07;
                       return r;
                   }},
        RefuseCase{"SeventeenBytes", FIPS140_COMPAT, 0x600,
                   [](const AgentHello& h) { return Cut(Legacy()(h), 17); }},
        RefuseCase{"LongerThan1020Bytes", FIPS140_COMPAT, 0x606,
                   [](const AgentHello& h) { return Aes([](Material& m) { m.tail = NewSecret(950, 1, Bytes(950, 'z')); })(h); }}),
    [](const ::testing::TestParamInfo<RefuseCase>& info) { return std::string(info.param.name); });

TEST(AgentWaits, ForTheReplyNoLongerThanItsTimeOut)
{
    UseFipsMode(FIPS140_COMPAT);
    VqLoopbackPair pair;
    ScriptedServer server;
    server.Start(pair.server, [](const AgentHello&) { return Bytes(); }, ScriptedServer::StaySilent);
    Agent agent;
    // The server keeps the connection open without answering, so the one-second limit ends the
    // wait. The code differs from the one for a peer that closes.
    EXPECT_EQ(agent.Run(pair, 0x600, kSecret, kName, 1), VQ_HANDSHAKE_TIMEOUT);
    server.Join();
}

TEST(AgentSends, FailureToSendTheHelloIsReported)
{
    UseFipsMode(FIPS140_COMPAT);
    VqLoopbackPair pair;
    // After the peer's close alone, a first send could still succeed locally. Shutting down the
    // sending side as well makes the hello fail for certain.
    pair.CloseServer();
    ::shutdown(pair.client, SHUT_WR);
    Agent agent;
    EXPECT_EQ(agent.Run(pair, 0x600, kSecret), VQ_HANDSHAKE_SEND_FAILED);
}

// Crafted hellos from a scripted agent: what the responder refuses.

struct HelloCase {
    const char* name;
    int mode;
    std::function<Bytes()> hello; // empty: the peer closes without one
    int expected;
    std::vector<int> ops;
    // When a reply is expected, this is its second byte: the form plus 0x40 for RC2 and 0x80 for
    // 56-bit keys.
    int replyFlags; // -1: no reply expected
    unsigned char options = 0;
};

void PrintTo(const HelloCase& c, std::ostream* os) { *os << c.name; }

namespace {

// Must stay equal to the default of Secrets::current, or every crafted hello would fail as
// unauthenticated.
const char kCurrent[] = "the current secret"; // Secrets' default
const Bytes kNonce = Pattern(8, 0x91);
const Bytes kClientRandom = Pattern(16, 0xA1);

std::function<Bytes()> Crafted(int form, const char* name, std::function<void(Bytes&)> edit = nullptr)
{
    return [=] {
        // The hello is correct before the edit, and the edit does not recompute proof or MAC. Each
        // case thus deviates only where its edit says.
        Bytes h = Hello(form, name, kCurrent, kNonce, kClientRandom);
        if (edit)
            edit(h);
        return h;
    };
}

} // namespace

class ResponderReadsHello : public ::testing::TestWithParam<HelloCase> {};

TEST_P(ResponderReadsHello, AndAnswersWithItsCode)
{
    const HelloCase& c = GetParam();
    UseFipsMode(c.mode);
    VqLoopbackPair pair;
    Responder responder;
    responder.Start(TakeServer(pair), c.options);
    // An empty function closes the client without sending anything, which the responder must tell
    // apart from a bad hello.
    if (c.hello)
        ASSERT_TRUE(SendFrame(pair.client, c.hello()));
    else
        pair.CloseClient();
    if (c.replyFlags >= 0) {
        Bytes reply = ReceiveFrame(pair.client);
        // Marker, flags and server random take 18 bytes, so a longer reply carries key material
        // too.
        ASSERT_GT(reply.size(), 18u);
        EXPECT_EQ(reply[0], 4);
        EXPECT_EQ(reply[1], c.replyFlags);
        // Closing here ends the responder's wait for the confirmation. That is why the cases with
        // a reply expect CONFIRM_FAILED.
        pair.CloseClient(); // no third message
    }
    EXPECT_EQ(responder.Join(), c.expected);
    EXPECT_EQ(responder.secrets.ops, c.ops);
}

// Malformed hellos are refused before any look-up, so their ops lists are empty. The good legacy
// hello has 37 bytes; a stated name length of 11 would need 16 + 3 + 11 + 8 = 38. An ops list of
// {0, 3} means that the current secret matched, and {0, 2} that the previous one was tried as
// well, which form 4 does not get. Form byte 0x85 asks for 56-bit keys in the legacy form: with
// the option the answer is 0xC5, without it 0x45.
INSTANTIATE_TEST_SUITE_P(
    Hellos, ResponderReadsHello,
    ::testing::Values(
        HelloCase{"PeerClosesFirst", FIPS140_COMPAT, nullptr, VQ_RESPONDER_PEER_CLOSED, {}, -1},
        HelloCase{"Only27Bytes", FIPS140_COMPAT, [] { return Bytes(27, 4); }, VQ_RESPONDER_BAD_HELLO, {}, -1},
        HelloCase{"WrongMarker", FIPS140_COMPAT, Crafted(5, kName, [](Bytes& h) { h[16] = 3; }),
                  VQ_RESPONDER_BAD_HELLO, {}, -1},
        HelloCase{"FormOne", FIPS140_COMPAT, Crafted(5, kName, [](Bytes& h) { h[17] = 1; }),
                  VQ_RESPONDER_BAD_HELLO, {}, -1},
        HelloCase{"FormSeven", FIPS140_COMPAT, Crafted(5, kName, [](Bytes& h) { h[17] = 7; }),
                  VQ_RESPONDER_BAD_HELLO, {}, -1},
        HelloCase{"NameBeyondTheHello", FIPS140_COMPAT, Crafted(5, kName, [](Bytes& h) { h[18] = 200; }),
                  VQ_RESPONDER_BAD_HELLO, {}, -1},
        HelloCase{"NameLeavingNoRoomForTheNonce", FIPS140_COMPAT,
                  Crafted(5, kName, [](Bytes& h) { h[18] = 11; }), VQ_RESPONDER_BAD_HELLO, {}, -1},
        HelloCase{"AesWithoutItsMac", FIPS140_COMPAT, Crafted(6, kName, [](Bytes& h) { h.resize(37); }),
                  VQ_RESPONDER_BAD_HELLO, {}, -1},
        HelloCase{"LegacyUnderOnly", FIPS140_ONLY, Crafted(5, kName), VQ_RESPONDER_BAD_HELLO, {}, -1},
        HelloCase{"LegacyWrongProof", FIPS140_COMPAT, Crafted(5, kName, [](Bytes& h) { h[3] ^= 1; }),
                  VQ_RESPONDER_NOT_AUTHENTICATED, {0, 2}, -1},
        HelloCase{"AesMacOverAnotherName", FIPS140_COMPAT, Crafted(6, kName, [](Bytes& h) { h[20] ^= 1; }),
                  VQ_RESPONDER_NOT_AUTHENTICATED, {0, 2}, -1},
        HelloCase{"OlderFormTriesNoPreviousSecret", FIPS140_COMPAT,
                  Crafted(4, kName, [](Bytes& h) { h[3] ^= 1; }), VQ_RESPONDER_NOT_AUTHENTICATED, {0}, -1},
        // Names as received (capitals kept) are proven too.
        HelloCase{"ProofOverTheNameAsReceived", FIPS140_COMPAT,
                  [] {
                      Bytes h = Hello(5, kName, kCurrent, kNonce, kClientRandom);
                      // Hello lower-cases the name, so the original capitals are put back at
                      // offset 19, where the name starts.
                      std::memcpy(h.data() + 19, kName, 10);
                      Bytes proof = ref::Md5(ref::Of(std::string(kCurrent) + kName));
                      // The proof has to be renewed over the same spelling, as the one from Hello
                      // covers the lower-cased name.
                      std::copy(proof.begin(), proof.end(), h.begin());
                      return h;
                  },
                  VQ_RESPONDER_CONFIRM_FAILED, {0, 3}, 0x05},
        HelloCase{"LegacyHelloGetsAesUnderMigrate", FIPS140_MIGRATE, Crafted(5, kName),
                  VQ_RESPONDER_CONFIRM_FAILED, {0, 3}, 0x06},
        HelloCase{"ShortKeysGrantedWhenAllowed", FIPS140_COMPAT,
                  Crafted(5, kName, [](Bytes& h) { h[17] = 0x85; }), VQ_RESPONDER_CONFIRM_FAILED,
                  {0, 3}, 0xC5, VQ_RESPONDER_ALLOW_56BIT | VQ_RESPONDER_LEGACY_RC2},
        HelloCase{"ShortKeysRefusedOtherwise", FIPS140_COMPAT,
                  Crafted(5, kName, [](Bytes& h) { h[17] = 0x85; }), VQ_RESPONDER_CONFIRM_FAILED,
                  {0, 3}, 0x45, VQ_RESPONDER_LEGACY_RC2},
        HelloCase{"AesMacCoversTheFormByte", FIPS140_COMPAT,
                  Crafted(6, kName, [](Bytes& h) { h[17] = 0x86; }), VQ_RESPONDER_NOT_AUTHENTICATED,
                  {0, 2}, -1},
        HelloCase{"ShortKeysNotAskedFor", FIPS140_COMPAT, Crafted(6, kName), VQ_RESPONDER_CONFIRM_FAILED,
                  {0, 3}, 0x06, VQ_RESPONDER_ALLOW_56BIT}),
    [](const ::testing::TestParamInfo<HelloCase>& info) { return std::string(info.param.name); });

// The responder's reply, read by a scripted agent, and its confirmation.

namespace {

/* Reads the key material out of a responder's reply with the references. */
Bytes OpenReply(const Bytes& reply, bool aes, const std::string& secret, const Bytes& cr)
{
    // The server random follows the two header bytes and is needed to derive the key for the rest,
    // which starts at byte 18.
    Bytes sr = Slice(reply, 2, 16);
    Bytes body(reply.begin() + 18, reply.end());
    if (!aes)
        return ref::LegacyProtect(false, secret, sr, 128, body);
    Bytes salted = ref::AesWrap(false, ref::Kek(secret, cr, sr), body);
    // An empty result means that unwrapping failed; returning now avoids reading a first byte that
    // is not there.
    if (salted.empty())
        return salted;
    // The low four bits of the first byte give the number of salt bytes behind it. With 0x56,
    // seven bytes are skipped in all.
    size_t a = salted[0] & 0x0F;
    return Bytes(salted.begin() + 1 + static_cast<long>(a), salted.end());
}

struct ConfirmCase {
    const char* name;
    bool aes;
    bool wrongChallenge;
    int expected;
};

void PrintTo(const ConfirmCase& c, std::ostream* os) { *os << c.name; }

} // namespace

class ResponderReply : public ::testing::TestWithParam<ConfirmCase> {};

TEST_P(ResponderReply, CarriesTheKeysAndWantsTheMaskedChallengeBack)
{
    const ConfirmCase& c = GetParam();
    UseFipsMode(FIPS140_COMPAT);
    VqLoopbackPair pair;
    Responder responder;
    // The RC2 option turns the legacy answer into 0x45 and must leave the AES answer at 0x06.
    responder.Start(TakeServer(pair), VQ_RESPONDER_LEGACY_RC2);
    ASSERT_TRUE(SendFrame(pair.client, Hello(c.aes ? 6 : 5, kName, kCurrent, kNonce, kClientRandom)));
    Bytes reply = ReceiveFrame(pair.client);
    ASSERT_GT(reply.size(), 18u);
    EXPECT_EQ(reply[1], c.aes ? 0x06 : 0x45);

    Bytes p = OpenReply(reply, c.aes, kCurrent, kClientRandom);
    size_t keys = c.aes ? 85 : 56;
    // After the keys come the challenge, the nonce echo and a four-byte secret length: 76 bytes in
    // the legacy form and 105 with AES.
    ASSERT_EQ(p.size(), keys + 8 + 8 + 4);
    if (c.aes) {
        // The AES keys are blobs that each begin with their length. 16 at byte 1 covers bytes 2 to
        // 17, so the next length stands at 18, then at 35 and at 52, and the last blob of 32 ends
        // at byte 84.
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[1], 16);
        EXPECT_EQ(p[18], 16);
        EXPECT_EQ(p[35], 16);
        EXPECT_EQ(p[52], 32);
    }
    EXPECT_EQ(Slice(p, keys + 8, 8), kNonce);
    // The current secret was used, so the length is zero and no new secret follows.
    EXPECT_EQ(Slice(p, keys + 16, 4), BE32(0));

    // Confirm as the agent would, keyed from what the reply carried.
    std::unique_ptr<CCryptoProviderTLI> cipher(c.aes ? static_cast<CCryptoProviderTLI*>(new CAesCryptoProviderTLI)
                                                     : new CRC2CryptoProviderTLI);
    // The offsets skip the leading zero byte of the AES layout and find its IV blob at 35; the
    // legacy IV follows 48 bytes of keys.
    cipher->SetSessionKey(p.data() + (c.aes ? 1 : 0), p.data() + (c.aes ? 35 : 48), 128, 1);
    Bytes sc = Slice(p, keys, 8);
    // Byte 5 is one that the mask leaves alone, as it changes even positions only. The responder
    // must compare those bytes too.
    if (c.wrongChallenge)
        sc[5] ^= 0x10;
    // Eight bytes of start and version, 24 of filler and the eight-byte challenge make the 40
    // bytes encrypted below. The filler is arbitrary and must not matter to the responder.
    Bytes confirmation = ref::Join(ref::Join(Bytes{0, 5, 0, 4}, BE32(0x606)), Bytes(24, 0xEE));
    confirmation = ref::Join(confirmation, Masked(sc));
    Bytes record(128);
    // Encrypt takes the plain size in length and leaves the record size there, so the buffer is
    // cut to it before sending.
    int length = 40;
    cipher->Encrypt(confirmation.data(), length, record.data());
    record.resize(static_cast<size_t>(length));
    ASSERT_TRUE(SendFrame(pair.client, record));

    EXPECT_EQ(responder.Join(), c.expected);
    if (c.expected == VQ_RESPONDER_ACCEPTED) {
        // The version comes from the confirmation and not from the form of the hello: the legacy
        // case reports 0x606 as well.
        EXPECT_EQ(responder.agentVersion, 0x606);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ResponderReply,
    ::testing::Values(ConfirmCase{"Legacy", false, false, VQ_RESPONDER_ACCEPTED},
                      ConfirmCase{"Aes", true, false, VQ_RESPONDER_ACCEPTED},
                      ConfirmCase{"LegacyWrongChallenge", false, true, VQ_RESPONDER_BAD_CHALLENGE},
                      ConfirmCase{"AesWrongChallenge", true, true, VQ_RESPONDER_BAD_CHALLENGE}),
    [](const ::testing::TestParamInfo<ConfirmCase>& info) { return std::string(info.param.name); });

TEST(ResponderConfirmation, AMissingThirdMessageFails)
{
    UseFipsMode(FIPS140_COMPAT);
    VqLoopbackPair pair;
    Responder responder;
    responder.Start(TakeServer(pair));
    ASSERT_TRUE(SendFrame(pair.client, Hello(6, kName, kCurrent, kNonce, kClientRandom)));
    // The reply must be read before the client closes, so that the failure falls into the wait for
    // the confirmation.
    EXPECT_FALSE(ReceiveFrame(pair.client).empty());
    pair.CloseClient();
    EXPECT_EQ(responder.Join(), VQ_RESPONDER_CONFIRM_FAILED);
}

// First in a fresh process: nothing has settled the FIPS mode or started the
// toolkit, so each side must do both before its first digest.

TEST(FreshProcess, AgentSendsItsAesHelloFirstInTheProcess)
{
    // UseFipsMode is left out on purpose in these tests; calling it would do the very start-up
    // they check.
    VqLoopbackPair pair;
    ScriptedServer server;
    server.Start(pair.server, [](const AgentHello&) { return Bytes(); });
    CVqAgentTliCryptoProvider holder;
    char newSecret[VQ_HANDSHAKE_SECRET_SIZE] = {};
    long newTime = 0;
    EXPECT_EQ(VqAgentTli_TCPClientHandshake(&pair.client, &holder, 0x606, kName, "s3cret",
                                            newSecret, &newTime),
              VQ_HANDSHAKE_FAILED)
        << "the scripted server closes after the hello";
    server.Join();
    const Bytes& h = server.hello.bytes;
    // 53 bytes is the size of the AES form for this ten-character name, so the digests behind it
    // were available in time.
    ASSERT_EQ(h.size(), 53u) << "the hello went out";
    EXPECT_EQ(Slice(h, 37, 16), ref::HelloMac("s3cret", Slice(h, 0, 29)));
}

TEST(FreshProcess, AgentAndResponderConnectFirstInTheProcess)
{
    VqLoopbackPair pair;
    Responder responder;
    responder.Start(TakeServer(pair));
    CVqAgentTliCryptoProvider holder;
    char newSecret[VQ_HANDSHAKE_SECRET_SIZE] = {};
    long newTime = 0;
    // The two sides run on different threads of one process, so either may be the first to need
    // the toolkit.
    EXPECT_EQ(VqAgentTli_TCPClientHandshake(&pair.client, &holder, 0x606, kName,
                                            responder.secrets.current.c_str(), newSecret, &newTime),
              VQ_HANDSHAKE_OK);
    EXPECT_EQ(responder.Join(), VQ_RESPONDER_ACCEPTED);
    EXPECT_STREQ(CipherKind(holder), "AES");
}

TEST(FreshProcess, ResponderAuthenticatesAnAesHelloFirstInTheProcess)
{
    VqLoopbackPair pair;
    Responder responder;
    responder.Start(TakeServer(pair));
    // This hello comes from the OpenSSL references. The test's own thread therefore does not start
    // the toolkit, and the responder has to do it.
    const Bytes hello =
        Hello(6, kName, responder.secrets.current, Pattern(8, 0x31), Pattern(16, 0x41));
    ASSERT_TRUE(SendFrame(pair.client, hello));
    const Bytes reply = ReceiveFrame(pair.client);
    ::shutdown(pair.client, SHUT_RDWR);
    // A responder that could not compute the MAC would close without a reply, and the frame would
    // be empty.
    ASSERT_GT(reply.size(), 18u) << "an answer, not a refusal";
    EXPECT_EQ(reply[1], 6);
    EXPECT_EQ(responder.Join(), VQ_RESPONDER_CONFIRM_FAILED);
}

// A responder whose toolkit cannot compute the proof reports its own
// failure: the agent's secret was never wrong.

class ResponderWithoutToolkit : public ::testing::TestWithParam<int> {};

TEST_P(ResponderWithoutToolkit, ReportsAnInternalFailure)
{
    ASSERT_TRUE(CVqFips140Mode::SetMode(FIPS140_COMPAT));
    // Clears the flag after the mode is settled, so that only the toolkit's state differs from an
    // ordinary run.
    Vq_ForceLumiqPrepFlag(0);
    VqLoopbackPair pair;
    Responder responder;
    responder.Start(TakeServer(pair));
    const int form = GetParam();
    // The hello is built with the right secret and without the toolkit, so a NOT_AUTHENTICATED
    // result would put the blame on the wrong side.
    ASSERT_TRUE(SendFrame(pair.client, Hello(form, kName, responder.secrets.current,
                                             Pattern(8, 0x31), Pattern(16, 0x41))));
    EXPECT_TRUE(ReceiveFrame(pair.client).empty());
    EXPECT_EQ(responder.Join(), VQ_RESPONDER_INTERNAL_ERROR);
    EXPECT_EQ(responder.secrets.ops, (std::vector<int>{VQ_SECRET_LOOKUP_CURRENT}))
        << "the previous secret is not tried either";
}

// Form 5 needs an MD5 proof and form 6 a SHA-256 MAC, and both must end in the same internal
// failure.
INSTANTIATE_TEST_SUITE_P(Forms, ResponderWithoutToolkit, ::testing::Values(5, 6),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 6 ? std::string("Aes") : std::string("Legacy");
                         });
