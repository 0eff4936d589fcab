#ifndef HANDSHAKE_PEERS_H
#define HANDSHAKE_PEERS_H

// The peers of the handshake tests: the library's responder on a thread,
// a scripted server that answers the agent with crafted replies, and the
// wire layouts both build from the independent references.

#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HandshakeReference.h"
#include "VqAgentTliClientSocketProvider.h"
#include "VqAgentTliCryptoProvider.h"
#include "VqAgentTliIO.h"
#include "VqHandshake.h"
#include "VqHandshakeMask.h"

namespace peers {

using ref::Bytes;

inline Bytes BE32(uint32_t v)
{
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

inline uint32_t ReadBE32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline Bytes Slice(const Bytes& b, size_t at, size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

inline Bytes Pattern(size_t n, unsigned char start)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(start + 13 * i);
    return b;
}

inline bool SendFrame(int s, const Bytes& payload)
{
    Bytes frame(4 + payload.size());
    std::memcpy(frame.data() + 4, payload.data(), payload.size());
    int n = static_cast<int>(payload.size());
    return VqAgentTli_TCPSendMsg(&s, frame.data() + 4, n) == n;
}

/* One frame, or empty after a close, an error or the time-out. */
inline Bytes ReceiveFrame(int s, int timeoutSeconds = 10)
{
    Bytes buf(4096);
    int n = VqAgentTli_TCPReceiveMsg(&s, buf.data(), static_cast<int>(buf.size()), timeoutSeconds);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
}

/* The challenge as the third message returns it. */
inline Bytes Masked(const Bytes& sc)
{
    Bytes m(sc);
    for (size_t i = 0; i < m.size(); i += 2)
        m[i] ^= VQ_HANDSHAKE_MASK;
    return m;
}

/* A hello as the agent builds it. */
inline Bytes Hello(int form, const std::string& name, const std::string& secret, const Bytes& nonce,
                   const Bytes& cr)
{
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    Bytes hello = form == 6 ? cr : ref::Md5(ref::Join(ref::Of(secret), ref::Of(lower)));
    hello.push_back(4);
    hello.push_back(static_cast<unsigned char>(form));
    hello.push_back(static_cast<unsigned char>(lower.size()));
    hello = ref::Join(hello, ref::Of(lower));
    if (form == 6) {
        Bytes mac = ref::HelloMac(secret, hello);
        hello = ref::Join(ref::Join(hello, nonce), mac);
    } else {
        hello = ref::Join(hello, nonce);
    }
    return hello;
}

/* The fields of a received hello. */
struct AgentHello {
    Bytes bytes;
    int form = 0;
    Bytes cr = Bytes(16, 0);
    Bytes nonce;

    explicit AgentHello(const Bytes& b) : bytes(b)
    {
        if (b.size() < 27)
            return;
        form = b[17];
        size_t n = b[18];
        if (b.size() >= 27 + n)
            nonce = Slice(b, 19 + n, 8);
        if (form == 6)
            cr = Slice(b, 0, 16);
    }
};

/* Key material as a server sends it, before protection. */
struct Material {
    Bytes keys;    // legacy: 48-byte key block and 8-byte IV; AES: bytes 0-84
    Bytes sc = Pattern(8, 0xC1);
    Bytes echo;
    Bytes tail;    // length, time and new secret

    Bytes Joined() const { return ref::Join(ref::Join(ref::Join(keys, sc), echo), tail); }
    const unsigned char* KeyBlob(bool aes) const { return keys.data() + (aes ? 1 : 0); }
    const unsigned char* IvBlob(bool aes) const { return keys.data() + (aes ? 35 : 48); }
};

inline Bytes NoNewSecret() { return BE32(0); }

inline Bytes NewSecret(uint32_t length, uint32_t time, const Bytes& secret)
{
    return ref::Join(ref::Join(BE32(length), BE32(time)), secret);
}

inline Material LegacyMaterial(const Bytes& nonce)
{
    Material m;
    m.keys = Pattern(56, 0x11);
    m.echo = nonce;
    m.tail = NoNewSecret();
    return m;
}

inline Material AesMaterial(const Bytes& nonce)
{
    Material m;
    m.keys = Pattern(85, 0x21);
    m.keys[0] = 0;
    m.keys[1] = 16;
    m.keys[18] = 16;
    m.keys[35] = 16;
    m.keys[52] = 32;
    m.echo = nonce;
    m.tail = NoNewSecret();
    return m;
}

inline Bytes ReplyHeader(unsigned char flags, const Bytes& sr)
{
    Bytes reply = {4, flags};
    return ref::Join(reply, sr);
}

inline Bytes LegacyReply(unsigned char flags, const Bytes& sr, const std::string& secret, const Bytes& p)
{
    return ref::Join(ReplyHeader(flags, sr), ref::LegacyProtect(true, secret, sr, 128, p));
}

/* AES key material behind the small salt header, wrapped under the
   key-encryption key of secret, CR and SR. */
inline Bytes AesReply(unsigned char flags, const Bytes& sr, const Bytes& cr, const std::string& secret,
                      const Bytes& p)
{
    size_t a = (p.size() + 1) % 8 == 0 ? 0 : 8 - (p.size() + 1) % 8;
    Bytes salted = {static_cast<unsigned char>(0x50 | a)};
    salted.insert(salted.end(), a, 0x3C);
    salted = ref::Join(salted, p);
    return ref::Join(ReplyHeader(flags, sr), ref::AesWrap(true, ref::Kek(secret, cr, sr), salted));
}

/* The responder's secrets, and what the look-up was asked. */
struct Secrets {
    std::string current = "the current secret";
    long currentTime = 1700000123;
    std::string previous = "the previous secret";
    long previousTime = 1600000000;
    bool currentFails = false;
    bool previousFails = false;
    std::vector<int> ops;
    std::string name;
};

inline int Lookup(void* context, const char* agentName, int op, SHAREDSECRETINFO& info)
{
    Secrets& s = *static_cast<Secrets*>(context);
    s.ops.push_back(op);
    s.name = agentName;
    if ((op == VQ_SECRET_LOOKUP_CURRENT && s.currentFails) ||
        (op == VQ_SECRET_LOOKUP_PREVIOUS && s.previousFails))
        return -1;
    if (op == VQ_SECRET_LOOKUP_AUTHENTICATED)
        return 0;
    const std::string& secret = op == VQ_SECRET_LOOKUP_CURRENT ? s.current : s.previous;
    std::memset(&info, 0, sizeof info);
    std::strncpy(info.secret, secret.c_str(), sizeof info.secret - 1);
    info.time = op == VQ_SECRET_LOOKUP_CURRENT ? s.currentTime : s.previousTime;
    return 0;
}

/* The library's responder on its own thread; it owns the socket it is
   given and closes it when its handshake ends. */
class Responder {
public:
    CVqAgentTliCryptoProvider holder;
    Secrets secrets;
    int result = -1;
    int agentVersion = -1;
    bool seedWiped = false;

    void Start(int socket, unsigned char options = 0)
    {
        m_thread = std::thread([this, socket, options] {
            CVqAgentTliClientSocketProvider provider(socket);
            unsigned char seed[32];
            std::memset(seed, 0x5A, sizeof seed);
            result = provider.Handshake(&secrets, Lookup, &holder, seed, sizeof seed, agentVersion,
                                        options);
            seedWiped = Bytes(seed, seed + sizeof seed) == Bytes(sizeof seed, 0);
        });
    }
    int Join()
    {
        if (m_thread.joinable())
            m_thread.join();
        return result;
    }
    ~Responder() { Join(); }

private:
    std::thread m_thread;
};

/* A scripted server on its own thread: it reads the hello, sends whatever
   the script makes of it and keeps the third message. When the script gives
   no bytes it closes its end, or, when told to stay silent, sends nothing. */
class ScriptedServer {
public:
    enum After { AwaitThird, SendOnly, StaySilent };

    AgentHello hello{Bytes()};
    Bytes third;

    void Start(int socket, std::function<Bytes(const AgentHello&)> script, After after = AwaitThird)
    {
        m_thread = std::thread([this, socket, script, after] {
            hello = AgentHello(ReceiveFrame(socket));
            Bytes reply = script(hello);
            if (reply.empty()) {
                if (after != StaySilent)
                    ::shutdown(socket, SHUT_RDWR);
                return;
            }
            if (SendFrame(socket, reply) && after == AwaitThird)
                third = ReceiveFrame(socket, 5);
        });
    }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    ~ScriptedServer() { Join(); }

private:
    std::thread m_thread;
};

/* Records flow from one holder to the other. */
inline bool RecordsFlow(CVqAgentTliCryptoProvider& from, CVqAgentTliCryptoProvider& to)
{
    unsigned char message[] = "a request on the new connection";
    int length = sizeof message;
    unsigned char record[128];
    from.Encrypt(message, length, record);
    if (length <= 0)
        return false;
    unsigned char plain[128];
    to.Decrypt(record, length, plain);
    return length == static_cast<int>(sizeof message) && std::memcmp(plain, message, sizeof message) == 0;
}

} // namespace peers

#endif
