/*
 * Builds a single sign-on token from session fields and caller attributes. buildText lays them out
 * as text items in a stack buffer, using RandomBytes for a leading decoy and for the order in
 * which writeGroup adds the item groups. Vq_AgentApi_CreateSSOToken then encrypts that text with
 * the handle's current key into the caller's buffer and wipes the plaintext. The handle stays
 * pinned throughout because the keys belong to it.
 */
#include <cstdio>
#include <cstring>
#include <ctime>

#include "RC2CryptoProviderTLI.h"
#include "VqAgentKey.h"
#include "VqAgentSSO.h"
#include "VqDecimalText.h"
#include "VqHandleRegistry.h"
#include "VqKeyUpdate.h"
#include "VqProtocol.h"
#include "VqSSOTokenText.h"
#include "VqSecureZero.h"

namespace {

constexpr int kTokenVersion = 401;
constexpr int kGroups = 11;
// Far more draws than eleven groups ever need from a working source: a
// source that keeps repeating fails creation instead of spinning.
constexpr int kMaxDraws = 4096;

// Random bytes from the toolkit, drawn a batch at a time.
class RandomBytes {
public:
    // m_pos starts at the end of the batch, so the first call fetches one. False means that the
    // source failed or the draw limit is used up, and callers must then give up the token.
    bool Next(unsigned char& byte)
    {
        if (m_pos == sizeof m_bytes) {
            if (m_draws >= kMaxDraws || m_source.GetRandomBytes(sizeof m_bytes, m_bytes) != 0)
                return false;
            // Counts bytes rather than batches: at 64 bytes each, the limit of 4096 allows 64
            // batches.
            m_draws += static_cast<int>(sizeof m_bytes);
            m_pos = 0;
        }
        byte = m_bytes[m_pos++];
        return true;
    }

    bool NextNonNegative(uint32_t& value)
    {
        unsigned char b[4];
        for (unsigned char& c : b) {
            if (!Next(c))
                return false;
        }
        int32_t r;
        std::memcpy(&r, b, sizeof r);
        // The complement maps negatives onto 0 to 2147483647 without overflow: -1 becomes 0 and
        // the smallest int32_t becomes 2147483647, which plain negation could not represent.
        value = static_cast<uint32_t>(r < 0 ? ~r : r);
        return true;
    }

    ~RandomBytes() { VqSecureZero(m_bytes, sizeof m_bytes); }

private:
    CRC2CryptoProviderTLI m_source;
    unsigned char m_bytes[64] = {};
    std::size_t m_pos = sizeof m_bytes;
    int m_draws = 0;
};

bool appendNumber(char* text, const char* name, long value)
{
    return SetCookieValue(text, name, VqDecimalText(value).c_str());
}

// Appends one of the eleven groups. False means an item held a TAB or did not fit, and the whole
// creation fails.
bool writeGroup(int group, const Vq_AgentApi_Session_s& session, long count,
                const Vq_AgentApi_Attribute_s* attributes, char* text)
{
    switch (group) {
    case 0:
        return AppendIdValue(VQ_ATTR_USER_NAME, "NAME=", count, attributes, text);
    case 1:
        return AppendIdValue(VQ_ATTR_USER_DN, "DN=", count, attributes, text);
    case 2:
        return AppendIdValue(VQ_ATTR_CLIENT_ADDRESS, "IPADDRESS=", count, attributes, text);
    case 3:
        // The field's size goes along because sessionId may fill its array without a NUL. Both
        // items belong to one group, so they stay next to each other whatever the random order.
        return SetCookieValue(text, "SRVSESSIONID=", session.sessionId, sizeof session.sessionId) &&
               SetCookieValue(text, "SAVEID=", "NO");
    case 4:
        return SetCookieValue(text, "SPC3=", session.sessionSpec, sizeof session.sessionSpec);
    case 5:
        return appendNumber(text, "AUTHTIME=", session.authTime);
    case 6:
        // Stamped with the present time, unlike AUTHTIME, which comes from the session.
        return appendNumber(text, "LASTACCESSTIME=", static_cast<long>(time(nullptr)));
    case 7:
        return appendNumber(text, "MAXTIMEOUT=", session.maxTimeout);
    case 8:
        return appendNumber(text, "IDLETIMEOUT=", session.idleTimeout);
    case 9:
        return AppendIdValue(VQ_ATTR_SSO_ZONE, "SSOZONE=", count, attributes, text);
    default:
        return AppendIdValue(VQ_ATTR_SSO_TARGET_HOST, "TARGETH=", count, attributes, text);
    }
}

// The plaintext: decoy, version, the groups in random order, AUTHDIROID.
bool buildText(const Vq_AgentApi_Session_s& session, long count,
               const Vq_AgentApi_Attribute_s* attributes, char* text)
{
    RandomBytes random;
    uint32_t r1 = 0;
    uint32_t r2 = 0;
    if (!random.NextNonNegative(r1) || !random.NextNonNegative(r2))
        return false;
    // Large enough: a value up to 7fffffff gives 8 hex digits, and with '=' and the NUL that is 10
    // bytes.
    char decoy[12];
    std::snprintf(decoy, sizeof decoy, "%x=", r1);
    char second[12];
    std::snprintf(second, sizeof second, "%x", r2);
    // The first random number serves as item name and the second as its value, so 26 and 255 give
    // "1a=ff" and a TAB. SetCookieValue appends at the text's end, so the buffer must start out as
    // an empty string.
    if (!SetCookieValue(text, decoy, second) || !appendNumber(text, "VER=", kTokenVersion))
        return false;

    bool written[kGroups] = {};
    for (int i = 0; i < kGroups; ++i) {
        int group = 0;
        do {
            unsigned char b = 0;
            if (!random.Next(b))
                return false;
            // 256 is 23 * 11 + 3, so groups 0 to 2 come up for 24 byte values and the others for
            // 23. This slight bias affects only the order, since the loop redraws until it meets a
            // group not yet written and each group is written once.
            group = b % kGroups;
        } while (written[group]);
        if (!writeGroup(group, session, count, attributes, text))
            return false;
        written[group] = true;
    }
    // Stays outside the shuffle and comes last; nothing is appended when the caller gave no such
    // attribute.
    return AppendIdValue(VQ_ATTR_AUTH_DIR_OID, "AUTHDIROID=", count, attributes, text);
}

} // namespace

int Vq_AgentApi_CreateSSOToken(Vq_AgentApi_Handle_s* handle, const Vq_AgentApi_Session_s* session,
                               long attributeCount, const Vq_AgentApi_Attribute_s* attributes,
                               long* tokenLength, char* tokenBuffer)
{
    try {
        // Pinned for the call, so the key set cannot go away under it.
        VqHandlePin pin(handle);
        if (!pin || handle->keys == nullptr)
            return -3;
        // The result of the update is ignored: if it fails, the call goes on with the keys the
        // handle has.
        if (handle->keys->AreKeysStale())
            (void)PerformKeyUpdate(handle);
        if (tokenLength == nullptr)
            return -1;
        // Kept because Encrypt can overwrite *tokenLength, and the clearing after a failure needs
        // the size the caller gave.
        const long size = *tokenLength;
        if (tokenBuffer != nullptr && size > 0)
            std::memset(tokenBuffer, 0, static_cast<std::size_t>(size));
        if (session == nullptr || tokenBuffer == nullptr) {
            *tokenLength = 0;
            return -1;
        }
        // A null array makes each attribute lookup report "absent", so the defaults of
        // AppendIdValue apply.
        if (attributeCount <= 0)
            attributes = nullptr;

        char text[kSSOTextSize] = {};
        const bool ok =
            buildText(*session, attributeCount, attributes, text) &&
            handle->keys->Encrypt(text, tokenBuffer, tokenLength, VQ_AGENT_KEY_CURRENT) == 1;
        // Wiped before the result is looked at, so success and failure both pass through here.
        VqSecureZero(text, sizeof text);
        if (!ok) {
            // Encrypt may have put the size it wanted there: clear what was given.
            if (size > 0)
                std::memset(tokenBuffer, 0, static_cast<std::size_t>(size));
            *tokenLength = 0;
            return -1;
        }
        return 0;
    } catch (...) {
        return -1;
    }
}
