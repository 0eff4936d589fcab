/*
 * Holds the table that says where an operation wants its reply attributes and applies it to one
 * attribute at a time. The operation builds the map by chaining calls that each return the map
 * itself. VqReadReplyAttributes then calls BeforeEach and Take for each attribute it reads, and
 * the outcome tells it whether to go on, list the attribute or give up. The map stores bare
 * pointers, so the fields must outlive the reading.
 */
#include "VqReplyMap.h"

#include <cstdlib>
#include <cstring>

#include "VqBigEndian.h"
#include "VqProtocol.h"

namespace {

/* The longest decimal text a realm flag is read from. */
constexpr std::size_t kDecimalTextMax = 1023;

// Needs a size of at least 1. For a field of 8 bytes and a value of 12, 7 bytes are copied at most
// and the last one stays zero.
void CopyText(const VqAgentTli_RespAttr_s& attr, char* field, std::size_t size)
{
    std::memset(field, 0, size);
    std::size_t n = static_cast<std::size_t>(attr.valueLength);
    if (n > size - 1)
        n = size - 1;
    if (attr.value != nullptr)
        std::memcpy(field, attr.value, strnlen(static_cast<const char*>(attr.value), n));
}

} // namespace

VqReplyMap& VqReplyMap::Add(int id, Kind kind, void* target, std::size_t size, Handler handler)
{
    /* The maps are written by hand per operation; a full one is a
       programming error caught by the tests of that operation. */
    if (m_count < kCapacity)
        m_fields[m_count++] = Field{id, kind, target, size, handler};
    return *this;
}

VqReplyMap& VqReplyMap::Text(int id, char* field, std::size_t size)
{
    // A size of 0 has no room for the NUL, so the target becomes null: Take still consumes the
    // attribute but writes nothing.
    return Add(id, kText, size > 0 ? field : nullptr, size);
}

VqReplyMap& VqReplyMap::Number(int id, int32_t* field)
{
    return Add(id, kNumber, field, sizeof *field);
}

VqReplyMap& VqReplyMap::Decimal(int id, long* field, std::size_t maxChars)
{
    // Take copies the value into a local buffer of kDecimalTextMax + 1 bytes; this limit keeps the
    // copy and its NUL within it.
    return Add(id, kDecimal, field, maxChars < kDecimalTextMax ? maxChars : kDecimalTextMax);
}

VqReplyMap& VqReplyMap::Call(int id, Handler handler, void* context)
{
    return Add(id, kCall, context, 0, handler);
}

VqReplyMap& VqReplyMap::ClearBeforeEach(void* field, std::size_t size)
{
    m_clearField = field;
    m_clearSize = field ? size : 0;
    return *this;
}

VqReplyMap& VqReplyMap::KeepEmptyList()
{
    m_keepEmptyList = true;
    return *this;
}

VqReplyMap& VqReplyMap::SkipAttributes()
{
    m_skipAttributes = true;
    return *this;
}

void VqReplyMap::BeforeEach() const
{
    if (m_clearField)
        std::memset(m_clearField, 0, m_clearSize);
}

VqReplyMap& VqReplyMap::Realm(Vq_AgentApi_Realm_s& realm)
{
    return Text(VQ_ATTR_DOMAIN_ID, realm.domainId, sizeof realm.domainId)
        .Text(VQ_ATTR_REALM_ID, realm.realmId, sizeof realm.realmId)
        .Text(VQ_ATTR_REALM_NAME, realm.realmName, sizeof realm.realmName)
        .Decimal(VQ_ATTR_REALM_FLAGS, &realm.realmFlags)
        .Text(VQ_ATTR_REALM_TEXT, realm.realmText, sizeof realm.realmText);
}

VqReplyMap& VqReplyMap::Session(Vq_AgentApi_Session_s& session)
{
    return Number(VQ_ATTR_CODE, &session.sessionCode)
        .Number(VQ_ATTR_IDLE_TIMEOUT, &session.idleTimeout)
        .Number(VQ_ATTR_MAX_TIMEOUT, &session.maxTimeout)
        .Number(VQ_ATTR_SESSION_VALUE, &session.sessionValue)
        .Number(VQ_ATTR_AUTH_TIME, &session.authTime)
        .Number(VQ_ATTR_LAST_ACCESS_TIME, &session.lastAccessTime)
        .Text(VQ_ATTR_SESSION_ID, session.sessionId, sizeof session.sessionId)
        .Text(VQ_ATTR_SESSION_SPEC, session.sessionSpec, sizeof session.sessionSpec);
}

VqReplyMap::Outcome VqReplyMap::Take(const VqAgentTli_RespAttr_s& attr) const
{
    // The first field with the attribute's id decides, so a second mapping of the same id is not
    // reached.
    for (int i = 0; i < m_count; ++i) {
        const Field& field = m_fields[i];
        if (field.id != attr.id)
            continue;
        // Handled before the null test below, because for a call the target is the handler's
        // context, which may be null.
        if (field.kind == kCall)
            return field.handler ? field.handler(attr, field.target) : Taken;
        if (field.target == nullptr)
            return Taken;
        switch (field.kind) {
        case kCall:
            break;
        case kText:
            CopyText(attr, static_cast<char*>(field.target), field.size);
            break;
        case kNumber: {
            // Unreadable makes VqReadReplyAttributes fail the whole reply. Otherwise the bytes 0,
            // 0, 1, 2 give 258, and bytes past the fourth are ignored.
            if (attr.valueLength < 4 || attr.value == nullptr)
                return Unreadable;
            *static_cast<int32_t*>(field.target) = static_cast<int32_t>(
                VqGetBigEndian(static_cast<const unsigned char*>(attr.value), 4));
            break;
        }
        case kDecimal: {
            char text[kDecimalTextMax + 1];
            std::size_t n = static_cast<std::size_t>(attr.valueLength);
            if (n > field.size)
                n = field.size;
            // A missing value becomes an empty text, which strtol turns into 0, so the field is
            // overwritten even then.
            if (attr.value != nullptr)
                std::memcpy(text, attr.value, n);
            else
                n = 0;
            text[n] = '\0';
            *static_cast<long*>(field.target) = std::strtol(text, nullptr, 10);
            break;
        }
        }
        return Taken;
    }
    // The reader puts such an attribute in the caller's list, or drops it when no list was asked
    // for.
    return NotMine;
}
