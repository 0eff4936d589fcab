#include "VqTestMessages.h"

#include <algorithm>
#include <cstring>

#include "VqSecureZero.h"

VqTestRequest::~VqTestRequest()
{
    for (VqTestRequestAttr& attr : attrs)
        if (!attr.value.empty())
            VqSecureZero(&attr.value[0], attr.value.size());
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

/* A packet over a received plaintext, in read mode, with its header read. */
bool OpenPacket(CVqAgentTliPacket& packet, VqAgentTli_Hdr_s& header)
{
    return packet.IsValid() && packet.GetHdr(header, true);
}

} // namespace

bool VqTestEncodeRequest(const VqTestRequest& request, CVqAgentTliPacket& out)
{
    if (!out.IsValid())
        return false;
    for (const VqTestRequestAttr& attr : request.attrs) {
        if (!FitsAnInt(attr.value.size()) ||
            !out.SetReqAttr(attr.id, attr.value.data(), static_cast<int>(attr.value.size())))
            return false;
    }
    return out.SetHdr(request.headerVersion, request.code);
}

bool VqTestDecodeRequest(const unsigned char* data, long length, VqTestRequest& request)
{
    if (data == nullptr || length < CVqAgentTliPacket::kHeaderSize)
        return false;
    CVqAgentTliPacket packet(const_cast<unsigned char*>(data), length, length,
                             VQ_TEST_PACKET_VERSION);
    VqAgentTli_Hdr_s header;
    if (!OpenPacket(packet, header))
        return false;
    request.code = header.code;
    request.headerVersion = header.version;
    request.attrs.clear();
    for (uint32_t i = 0; i < header.attributeCount; ++i) {
        VqAgentTli_ReqAttr_s attr;
        if (!packet.GetReqAttr(attr))
            return false;
        VqTestRequestAttr copy;
        copy.id = attr.id;
        copy.value.assign(static_cast<const char*>(attr.value), static_cast<std::size_t>(attr.length));
        request.attrs.push_back(std::move(copy));
    }
    return true;
}

bool VqTestEncodeReply(const VqTestReply& reply, CVqAgentTliPacket& out)
{
    if (!out.IsValid())
        return false;
    for (const VqTestReplyAttr& attr : reply.attrs) {
        if (!FitsAnInt(attr.value.size()))
            return false;
        VqAgentTli_RespAttr_s wire;
        std::memset(&wire, 0, sizeof wire);
        wire.id = attr.id;
        wire.number2 = attr.number2;
        wire.number3 = attr.number3;
        std::memcpy(wire.text, attr.text.data(), std::min(attr.text.size(), sizeof wire.text));
        wire.valueLength = static_cast<int>(attr.value.size());
        wire.value = const_cast<char*>(attr.value.data());
        if (!out.SetRespAttr(wire))
            return false;
    }
    return out.SetHdr(reply.headerVersion, reply.code);
}

bool VqTestDecodeReply(const unsigned char* data, long length, VqTestReply& reply)
{
    if (data == nullptr || length < CVqAgentTliPacket::kHeaderSize)
        return false;
    CVqAgentTliPacket packet(const_cast<unsigned char*>(data), length, length,
                             VQ_TEST_PACKET_VERSION);
    VqAgentTli_Hdr_s header;
    if (!OpenPacket(packet, header))
        return false;
    reply.code = header.code;
    reply.headerVersion = header.version;
    reply.attrs.clear();
    for (uint32_t i = 0; i < header.attributeCount; ++i) {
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
        reply.attrs.push_back(std::move(attr));
    }
    return true;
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
    int64_t size = 0;
    std::memcpy(&size, value.data(), std::min(value.size(), sizeof size));
    return static_cast<long>(size);
}
