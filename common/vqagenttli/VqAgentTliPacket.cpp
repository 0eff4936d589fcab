/*
 * Builds and reads the agent's messages: a fixed header followed by attributes, with numbers in
 * big-endian order, all held in the inherited buffer. A packet for writing starts with a zeroed
 * header, takes attributes through SetReqAttr or SetRespAttr, and gets its real header from SetHdr
 * last, since that records the length and attribute count reached so far. A packet for reading
 * wraps received bytes, which GetHdr and the attribute getters decode. The direction decides which
 * attribute calls work, and a version of 0 disables header and attribute calls alike.
 */
#include "VqAgentTliPacket.h"

#include <cstring>

#include "VqBigEndian.h"
#include "VqProtocol.h"

// Stops the build when a changed field or padding alters the record's size. It does not check the
// offsets, which SetHdr and GetHdr spell out by hand.
static_assert(sizeof(VqAgentTli_Hdr_s) == CVqAgentTliPacket::kHeaderSize,
              "the header record mirrors the wire header");

namespace {

void PutBE32(unsigned char* out, uint32_t value)
{
    VqPutBigEndian(out, value, 4);
}

uint32_t GetBE32(const unsigned char* in)
{
    return VqGetBigEndian(in, 4);
}

} // namespace

CVqAgentTliPacket::CVqAgentTliPacket(int version)
    : CVqTliBuffer(kMaxAllowedSize, kMinBlockSize), attributeCount(0), version(version)
{
    AppendHeaderPlaceholder();
}

/* Caller memory is the whole room there is: the limit keeps the packet from
   moving its data into a block of its own. */
CVqAgentTliPacket::CVqAgentTliPacket(void* p, long size, int version)
    : CVqTliBuffer(p, size), attributeCount(0), version(version)
{
    SetMaxAllowedSize(bufferSize);
    AppendHeaderPlaceholder();
}

CVqAgentTliPacket::CVqAgentTliPacket(void* p, long size, long dataLength, int version)
    : CVqTliBuffer(p, size), attributeCount(0), version(version)
{
    SetMaxAllowedSize(bufferSize);
    // attributeCount stays 0 for a packet being read; the number the sender declared comes from
    // GetHdr.
    SetDirection(DIR_READ);
    SetDataLength(dataLength);
}

CVqAgentTliPacket::~CVqAgentTliPacket() = default;

void CVqAgentTliPacket::AppendHeaderPlaceholder()
{
    // The qualified call picks this class's check during construction. With less room than a
    // header nothing is written, and the packet stays unusable because IsValid keeps failing.
    if (!CVqAgentTliPacket::IsValid())
        return;
    const unsigned char zeros[kHeaderSize] = {};
    PutBytes(zeros, kHeaderSize);
}

bool CVqAgentTliPacket::IsValid() const
{
    return CVqTliBuffer::IsValid() && bufferSize >= kHeaderSize;
}

bool CVqAgentTliPacket::Usable() const
{
    return version != 0 && IsValid();
}

bool CVqAgentTliPacket::SetHdr(long headerVersion, int code)
{
    if (!Usable())
        return false;
    unsigned char header[kHeaderSize] = {};
    header[0] = static_cast<unsigned char>(code);
    PutBE32(header + 4, static_cast<uint32_t>(headerVersion));
    // dataLength already includes the header's own bytes, because the placeholder was the first
    // thing put into the packet.
    PutBE32(header + 8, static_cast<uint32_t>(dataLength));
    PutBE32(header + 12, static_cast<uint32_t>(attributeCount));
    return Serialize(kHeaderSize, header, 0, 1);
}

bool CVqAgentTliPacket::GetHdr(VqAgentTli_Hdr_s& h, bool atCursor)
{
    std::memset(&h, 0, sizeof h);
    if (!Usable())
        return false;
    unsigned char header[kHeaderSize];
    if (atCursor) {
        if (!Serialize(kHeaderSize, header, 1, 0))
            return false;
    } else {
        // A reply shorter than a header has none; the bytes behind its data
        // are left over from the request and must not pass for a header.
        if (dataLength < kHeaderSize || !Serialize(kHeaderSize, header, 1, 1))
            return false;
    }
    h.code = header[0];
    std::memcpy(h.zero, header + 1, sizeof h.zero);
    h.version = GetBE32(header + 4);
    h.length = GetBE32(header + 8);
    h.attributeCount = GetBE32(header + 12);
    std::memcpy(&h.reserved, header + 16, sizeof h.reserved);
    return true;
}

bool CVqAgentTliPacket::SetReqAttr(int id, const void* value, int length)
{
    if (!Usable() || direction != DIR_WRITE || length < 0)
        return false;
    unsigned char head[8];
    PutBE32(head, static_cast<uint32_t>(id));
    PutBE32(head + 4, static_cast<uint32_t>(length));
    // Head and value go in through one call, so the attribute is counted only when both were
    // accepted. For id 132 and length 5 the head is 00 00 00 84 00 00 00 05.
    if (!Append(head, sizeof head, value, length))
        return false;
    ++attributeCount;
    return true;
}

bool CVqAgentTliPacket::GetReqAttr(VqAgentTli_ReqAttr_s& attr)
{
    std::memset(&attr, 0, sizeof attr);
    if (!Usable() || direction != DIR_READ)
        return false;
    // Reading into locals first keeps attr all zero when either step fails.
    int id = 0;
    int length = 0;
    void* value = nullptr;
    if (!Serialize(id) || !Serialize(length, value, false))
        return false;
    attr.id = id;
    attr.length = length;
    attr.value = value;
    return true;
}

bool CVqAgentTliPacket::SetRespAttr(VqAgentTli_RespAttr_s& attr)
{
    if (!Usable() || direction != DIR_WRITE || attr.valueLength < 0)
        return false;
    // The fields end at byte 16 + kRespTextSize, and the whole array is sent, so kRespFixedSize
    // has to equal that sum. The text is copied at its full fixed width, whatever its content.
    unsigned char head[CVqAgentTliPacket::kRespFixedSize];
    PutBE32(head, static_cast<uint32_t>(attr.id));
    PutBE32(head + 4, static_cast<uint32_t>(attr.number2));
    PutBE32(head + 8, static_cast<uint32_t>(attr.number3));
    std::memcpy(head + 12, attr.text, kRespTextSize);
    PutBE32(head + 12 + kRespTextSize, static_cast<uint32_t>(attr.valueLength));
    if (!Append(head, sizeof head, attr.value, attr.valueLength))
        return false;
    ++attributeCount;
    return true;
}

bool CVqAgentTliPacket::GetRespAttr(VqAgentTli_RespAttr_s& attr)
{
    std::memset(&attr, 0, sizeof attr);
    if (!Usable() || direction != DIR_READ)
        return false;
    int length = 0;
    void* value = nullptr;
    if (!Serialize(attr.id) || !Serialize(attr.number2) || !Serialize(attr.number3) ||
        !Serialize(static_cast<long>(kRespTextSize), attr.text, 1, 0) ||
        !Serialize(length, value, false)) {
        // A half-read attribute is not handed out.
        std::memset(&attr, 0, sizeof attr);
        return false;
    }
    attr.valueLength = length;
    attr.value = value;
    return true;
}

bool CVqAgentTliPacket::ResetRespAttrs()
{
    if (!Usable() || direction != DIR_WRITE)
        return false;
    attributeCount = 0;
    // Cuts the data back to just behind the header. The header's old bytes remain, so SetHdr has
    // to run again to record the new length and count.
    SetDataLength(kHeaderSize);
    return true;
}

bool CVqAgentTliPacket::Reset()
{
    if (!IsValid())
        return false;
    // Position 0 is the start of the header, so a second pass must read the header at the cursor
    // before it asks for attributes.
    if (direction == DIR_READ)
        readPosition = 0;
    else
        ResetRespAttrs();
    return true;
}

long CVqAgentTliPacket::GetAvailableBufferLength() const
{
    // Goes by the current block, not by the limit it may grow to, and holds 84 bytes back: a block
    // of 4096 with 1000 in use gives 3012. With fewer than 84 bytes left the result is negative.
    return direction == DIR_WRITE ? bufferSize - dataLength - 84 : 0;
}

const char* CVqAgentTliPacket::GetName() const
{
    if (buffer == nullptr || bufferSize < 1)
        return "Unknown";
    // Byte 0 is where SetHdr puts the low byte of its code, so a packet being written has its
    // proper name only after SetHdr.
    switch (buffer[0]) {
    case VQ_REQ_LOGIN: return "Login";
    case VQ_REQ_LOGOUT: return "Logout";
    case VQ_REQ_IS_PROTECTED_OLD: return "IsProtected";
    case VQ_REQ_AUTHORIZE_OLD: return "Authorize";
    case VQ_REQ_AUDIT: return "Audit";
    case VQ_REQ_UPDATE_ATTRIBUTES: return "UpdateAttributes";
    case VQ_REQ_MANAGEMENT: return "DoManagement";
    case VQ_REQ_IS_PROTECTED: return "IsProtectedEx";
    case VQ_REQ_AUTHORIZE: return "AuthorizeEx";
    case VQ_REQ_GET_CONFIG: return "GetConfig";
    case VQ_REQ_IS_PROTECTED_DLP: return "IsProtectedDLPEx";
    case VQ_REQ_AUTHORIZE_DLP: return "AuthorizeDLPEx";
    case VQ_REQ_UPDATE_SESSION_SPEC: return "UpdateSessionSpec";
    default: return "Unknown";
    }
}

bool CVqAgentTliPacket::IsAttrNumeric(long id)
{
    // An id that is not listed counts as not numeric, so a new numeric attribute has to be added
    // here: 155 is in the list, 156 is not.
    switch (id) {
    case 132: case 153: case 154: case 155: case 167: case 168: case 190: case 191:
    case 192: case 193: case 194: case 195: case 197: case 206: case 212: case 225:
    case 226:
        return true;
    default:
        return false;
    }
}
