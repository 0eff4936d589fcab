/*
 * Runs one input through the packet reader, the generic serializer and the request writer, and
 * ends the process as soon as a result breaks a bounds rule. VqPacketFuzzOne copies the input to
 * the heap and hands the copies to the three passes in turn. A read that is refused is a normal
 * outcome for random bytes. What must hold is that the cursors stay in range after each attempt
 * and that values from successful reads lie within the input.
 */
#include "packet_fuzz_one.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "VqAgentTliPacket.h"
#include "VqProtocol.h"

namespace {

[[noreturn]] void Broken(const char* what)
{
    std::fprintf(stderr, "packet fuzz: %s\n", what);
    std::abort();
}

/* A value handed out by a read lies wholly inside the input. */
void CheckInside(const void* value, long length, const unsigned char* memory, long size)
{
    if (length < 0)
        Broken("negative length handed out");
    // Null is accepted only with length 0, and it returns here because a range check on it would
    // have no meaning.
    if (value == nullptr) {
        if (length != 0)
            Broken("null value with a length");
        return;
    }
    const unsigned char* v = static_cast<const unsigned char*>(value);
    // The length is compared with the room left instead of forming v + length, which could
    // overflow for a huge length. A value starting exactly at memory + size passes only with
    // length 0.
    if (v < memory || v > memory + size || length > (memory + size) - v)
        Broken("value outside the input");
}

void CheckCursors(const CVqSerializable& s)
{
    if (s.GetDataPosition() < 0 || s.GetDataLength() < 0 ||
        s.GetDataLength() > s.GetBufferSize() || s.GetDataPosition() > s.GetBufferSize())
        Broken("cursor out of bounds");
}

/* capacity >= size: a receive block is usually larger than the reply in it,
   and nothing behind the reply may be handed out. */
void ReadAsPacket(unsigned char* memory, long capacity, long size)
{
    CVqAgentTliPacket p(memory, capacity, size, VQ_PACKET_VERSION);
    VqAgentTli_Hdr_s h;
    // The peek and the consuming read may both fail on short input. The attribute reads below must
    // stay in bounds either way.
    p.GetHdr(h, false);
    p.GetHdr(h, true);
    // Each attribute read that succeeds consumes at least 8 bytes.
    const long bound = size / 8 + 2;
    VqAgentTli_RespAttr_s resp;
    for (long i = 0; i < bound && p.GetRespAttr(resp); ++i) {
        CheckInside(resp.value, resp.valueLength, memory, size);
        CheckCursors(p);
    }
    // No header read follows the rewind, so the request pass starts at byte 0 and parses the
    // header bytes as attributes too.
    p.Reset();
    VqAgentTli_ReqAttr_s req;
    for (long i = 0; i < bound && p.GetReqAttr(req); ++i) {
        CheckInside(req.value, req.length, memory, size);
        CheckCursors(p);
    }
    CheckCursors(p);
}

/* One read form; returns whether it succeeded. */
bool ReadOneForm(CVqSerializable& s, int form, const unsigned char* memory, long size)
{
    switch (form) {
    case 0: {
        char c;
        return s.Serialize(c);
    }
    case 1: {
        short v;
        return s.Serialize(v);
    }
    case 2: {
        int v;
        return s.Serialize(v);
    }
    case 3: {
        int length = 0;
        void* value = nullptr;
        if (!s.Serialize(length, value, false))
            return false;
        CheckInside(value, length, memory, size);
        return true;
    }
    case 4: {
        int id = 0;
        int length = 0;
        void* value = nullptr;
        if (!s.Serialize(id, length, value, false))
            return false;
        CheckInside(value, length, memory, size);
        return true;
    }
    case 5: {
        unsigned char block[3];
        return s.Serialize(3L, block, 1, 0);
    }
    default: {
        unsigned char header[20];
        // The request is capped at the 20 bytes of the local array, and shrinks with shorter
        // inputs.
        return s.Serialize(size < 20 ? size : 20L, header, 1, 1);
    }
    }
}

void ReadAsSerializer(unsigned char* memory, long size)
{
    const int kForms = 7;
    CVqSerializable s(memory, size);
    s.SetDataLength(size);
    s.SetDirection(CVqSerializable::DIR_READ);
    // Cycle through the forms until a whole round makes no progress.
    for (long round = 0; round <= size; ++round) {
        const long before = s.GetDataPosition();
        for (int form = 0; form < kForms; ++form) {
            ReadOneForm(s, form, memory, size);
            CheckCursors(s);
        }
        // One form may be refused where a smaller one still fits, so only a round in which no form
        // moved the position ends the loop.
        if (s.GetDataPosition() == before)
            break;
    }
}

void WriteAsValue(const unsigned char* memory, long size)
{
    CVqAgentTliPacket p(VQ_PACKET_VERSION);
    // The first input byte serves as both attribute id and request code, which keeps it within 0
    // to 255.
    const int id = size > 0 ? memory[0] : 0;
    if (!p.SetReqAttr(id, memory, static_cast<int>(size)) || !p.SetHdr(0x600, id))
        Broken("request attribute refused");
    VqAgentTli_Hdr_s h;
    // The length covers the 20-byte header, 8 bytes of id and value length, and the value: a
    // 5-byte input gives 33.
    if (!p.GetHdr(h, false) || h.length != static_cast<uint32_t>(20 + 8 + size) || h.attributeCount != 1)
        Broken("header does not describe the request");
}

} // namespace

int VqPacketFuzzOne(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    // An exact-size copy, so a read past the input is an out-of-bounds access.
    std::unique_ptr<unsigned char[]> memory(new unsigned char[size]);
    // An empty input may come with a null pointer, which memcpy must not be given even for 0
    // bytes.
    if (size > 0)
        std::memcpy(memory.get(), data, size);
    const long n = static_cast<long>(size);
    ReadAsPacket(memory.get(), n, n);
    // A read that runs into these extra bytes stays inside the allocation, so an address checker
    // keeps quiet. CheckInside still catches it, because it is given n and not the block size.
    const long kSlack = 64;
    std::unique_ptr<unsigned char[]> block(new unsigned char[size + kSlack]());
    if (size > 0)
        std::memcpy(block.get(), data, size);
    ReadAsPacket(block.get(), n + kSlack, n);
    ReadAsSerializer(memory.get(), n);
    WriteAsValue(memory.get(), n);
    return 0;
}

#ifdef VQ_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return VqPacketFuzzOne(data, size);
}
#endif
