/*
 * Turns requests and replies into packets and back. Both decoders share one template that reads
 * the header and then calls a lambda once per counted attribute, so the two differ only in how a
 * single attribute is read. The encoders write the attributes first and the header last; a reply's
 * fault is worked in along the way, short numbers while attributes are written and the other two
 * once the header is in place. Two small helpers convert the size-query value, which is copied in
 * the machine's own byte order.
 */
#include "VqTestMessages.h"

#include <algorithm>
#include <cstring>

#include "VqBigEndian.h"
#include "VqSecureZero.h"

// Overwrites the bytes in place before the strings release their memory. The same attribute bytes
// sit in raw as well as in attrs, so both have to be wiped. Empty strings are skipped because they
// hold nothing to wipe.
VqTestRequest::~VqTestRequest()
{
    for (VqTestRequestAttr& attr : attrs)
        if (!attr.value.empty())
            VqSecureZero(&attr.value[0], attr.value.size());
    if (!raw.empty())
        VqSecureZero(&raw[0], raw.size());
}

const std::string* VqTestRequest::Find(int id) const
{
    for (const VqTestRequestAttr& attr : attrs)
        if (attr.id == id)
            return &attr.value;
    return nullptr;
}

const VqTestReplyAttr* VqTestReply::Find(int id) const
{
    for (const VqTestReplyAttr& attr : attrs)
        if (attr.id == id)
            return &attr;
    return nullptr;
}

namespace {

bool FitsAnInt(std::size_t n)
{
    return n <= static_cast<std::size_t>(0x7fffffff);
}

/* Reads a received plaintext: its header into message, then each of its
   attributes through readAttr(packet, message), in order. */
template <typename Message, typename ReadAttr>
bool DecodeMessage(const unsigned char* data, long length, Message& message, ReadAttr readAttr)
{
    // Checked before the packet object exists, so a header is not looked for in a buffer too short
    // to hold one.
    if (data == nullptr || length < CVqAgentTliPacket::kHeaderSize)
        return false;
    // The cast only satisfies the constructor's parameter type: this function and the two lambdas
    // call nothing but getters on the packet.
    CVqAgentTliPacket packet(const_cast<unsigned char*>(data), length, length,
                             VQ_PACKET_VERSION);
    VqAgentTli_Hdr_s header;
    if (!packet.IsValid() || !packet.GetHdr(header, true))
        return false;
    message.code = header.code;
    message.headerVersion = header.version;
    // Without this, decoding into a message used before would append to its old attributes.
    message.attrs.clear();
    // The count comes from the sender, so the loop stops at the first attribute that cannot be
    // read. The message then keeps the code and the attributes read so far; callers must go by the
    // return value.
    for (uint32_t i = 0; i < header.attributeCount; ++i)
        if (!readAttr(packet, message))
            return false;
    return true;
}

} // namespace

bool VqTestEncodeRequest(const VqTestRequest& request, CVqAgentTliPacket& out)
{
    if (!out.IsValid())
        return false;
    for (const VqTestRequestAttr& attr : request.attrs) {
        // The size is checked before it is narrowed: 0x80000000 bytes would otherwise become a
        // negative int.
        if (!FitsAnInt(attr.value.size()) ||
            !out.SetReqAttr(attr.id, attr.value.data(), static_cast<int>(attr.value.size())))
            return false;
    }
    return out.SetHdr(request.headerVersion, request.code);
}

bool VqTestDecodeRequest(const unsigned char* data, long length, VqTestRequest& request)
{
    // Stored before decoding, so the plaintext is there even when the packet turns out to be
    // malformed.
    if (data != nullptr && length > 0)
        request.raw.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    return DecodeMessage(data, length, request, [](CVqAgentTliPacket& packet, VqTestRequest& into) {
        VqAgentTli_ReqAttr_s attr;
        if (!packet.GetReqAttr(attr))
            return false;
        VqTestRequestAttr copy;
        copy.id = attr.id;
        // Copied by length, not as a C string, so zero bytes inside a value survive.
        copy.value.assign(static_cast<const char*>(attr.value), static_cast<std::size_t>(attr.length));
        into.attrs.push_back(std::move(copy));
        return true;
    });
}

namespace {

/* Counted on top of the real attributes by CountTooHigh. */
const uint32_t kExtraCount = 1000;
/* Bytes CutAttribute takes off the end. */
const long kCutBytes = 3;

} // namespace

bool VqTestEncodeReply(const VqTestReply& reply, CVqAgentTliPacket& out)
{
    if (!out.IsValid())
        return false;
    for (const VqTestReplyAttr& attr : reply.attrs) {
        if (!FitsAnInt(attr.value.size()))
            return false;
        const bool shortNumber =
            reply.fault == VqTestReplyFault::ShortNumber && CVqAgentTliPacket::IsAttrNumeric(attr.id);
        VqAgentTli_RespAttr_s wire;
        // Zeroing first pads a text shorter than the field. A text of 64 bytes or more fills the
        // field and leaves no terminator, which is why the decoder reads it with strnlen.
        std::memset(&wire, 0, sizeof wire);
        wire.id = attr.id;
        wire.number2 = attr.number2;
        wire.number3 = attr.number3;
        std::memcpy(wire.text, attr.text.data(), std::min(attr.text.size(), sizeof wire.text));
        // A numeric value 00 00 00 05 goes out as 00 00 under ShortNumber; values already shorter
        // than 2 bytes stay as they are.
        wire.valueLength = static_cast<int>(shortNumber ? std::min<std::size_t>(attr.value.size(), 2)
                                                        : attr.value.size());
        wire.value = const_cast<char*>(attr.value.data());
        if (!out.SetRespAttr(wire))
            return false;
    }
    if (!out.SetHdr(reply.headerVersion, reply.code))
        return false;
    // Has to follow SetHdr, since it overwrites a header field. With 2 real attributes the field
    // then says 1002.
    if (reply.fault == VqTestReplyFault::CountTooHigh) {
        /* The count field sits at offset 12 of the header. */
        VqPutBigEndian(out.GetBuffer() + 12, static_cast<uint32_t>(reply.attrs.size()) + kExtraCount, 4);
    } else if (reply.fault == VqTestReplyFault::CutAttribute &&
               out.GetDataLength() > CVqAgentTliPacket::kHeaderSize) {
        // The max keeps the header whole even if fewer than 3 bytes follow it.
        out.SetDataLength(std::max(CVqAgentTliPacket::kHeaderSize, out.GetDataLength() - kCutBytes));
    }
    return true;
}

bool VqTestDecodeReply(const unsigned char* data, long length, VqTestReply& reply)
{
    return DecodeMessage(data, length, reply, [](CVqAgentTliPacket& packet, VqTestReply& into) {
        VqAgentTli_RespAttr_s wire;
        if (!packet.GetRespAttr(wire))
            return false;
        VqTestReplyAttr attr;
        attr.id = wire.id;
        attr.number2 = wire.number2;
        attr.number3 = wire.number3;
        attr.text.assign(wire.text, strnlen(wire.text, sizeof wire.text));
        attr.value.assign(static_cast<const char*>(wire.value),
                          static_cast<std::size_t>(wire.valueLength));
        into.attrs.push_back(std::move(attr));
        return true;
    });
}

std::string VqTestSizeQueryValue(long size)
{
    int64_t value = size;
    std::string bytes(sizeof value, '\0');
    std::memcpy(&bytes[0], &value, sizeof value);
    return bytes;
}

long VqTestReadSizeQueryValue(const std::string& value)
{
    // Starting from zero lets a value shorter than 8 bytes fill only the leading bytes, and an
    // empty one reads as 0. Bytes past the eighth are ignored.
    int64_t size = 0;
    std::memcpy(&size, value.data(), std::min(value.size(), sizeof size));
    return static_cast<long>(size);
}
