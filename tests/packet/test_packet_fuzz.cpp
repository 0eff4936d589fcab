/*
 * Runs the fuzz function on a few fixed seeds and on 4000 generated inputs, which brings its
 * bounds checks into the ordinary test run. Mutator draws each input either from nothing or from a
 * seed that it damages in up to four steps. A broken bound aborts the whole process inside
 * VqPacketFuzzOne.
 */
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "packet_fuzz_one.h"
#include "VqAgentTliPacket.h"
#include "VqProtocol.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes WireOf(const CVqSerializable& s)
{
    return Bytes(s.GetBuffer(), s.GetBuffer() + s.GetDataLength());
}

/* Well-formed packets that the mutations start from. */
std::vector<Bytes> Seeds()
{
    CVqAgentTliPacket reply(VQ_PACKET_VERSION);
    VqAgentTli_RespAttr_s a = {};
    a.id = 205;
    a.value = const_cast<char*>("value");
    a.valueLength = 5;
    reply.SetRespAttr(a);
    // Same attribute with length 0, so the value pointer is set although no value bytes follow.
    a.valueLength = 0;
    reply.SetRespAttr(a);
    reply.SetHdr(0x600, 2);

    CVqAgentTliPacket request(VQ_PACKET_VERSION);
    request.SetReqAttr(200, "agent", 5);
    request.SetReqAttr(212, "\0\0\0\1", 4);
    request.SetHdr(0x600, 9);

    const Bytes items = {1, 4, 'a', 'b', 0, 0, 0, 2, 'x', 'y', 9, 2};
    return {WireOf(reply), WireOf(request), items, {}};
}

class Mutator {
public:
    explicit Mutator(uint32_t seed) : rng_(seed) {}

    Bytes Next(const std::vector<Bytes>& seeds)
    {
        // About one input in four is pure noise; the rest keep enough structure to get past the
        // header.
        if (Pick(4) == 0)
            return RandomBytes();
        Bytes b = seeds[Pick(seeds.size())];
        const size_t rounds = 1 + Pick(4);
        for (size_t i = 0; i < rounds; ++i)
            Mutate(b);
        return b;
    }

private:
    // Returns 0 to n - 1. For n == 0 it returns 0, since n - 1 would wrap around, so callers must
    // check for an empty vector before indexing with the result.
    size_t Pick(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

    Bytes RandomBytes()
    {
        Bytes b(Pick(200));
        for (uint8_t& x : b)
            x = Pick(3) == 0 ? kInteresting[Pick(sizeof kInteresting)] : static_cast<uint8_t>(Pick(256));
        return b;
    }

    void Mutate(Bytes& b)
    {
        static const uint32_t kLengths[] = {0, 1, 2, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFEu,
                                            64, 253, 254, 255};
        switch (Pick(5)) {
        case 0: // flip one bit
            if (!b.empty())
                b[Pick(b.size())] ^= static_cast<uint8_t>(1u << Pick(8));
            break;
        case 1: // an interesting byte
            if (!b.empty())
                b[Pick(b.size())] = kInteresting[Pick(sizeof kInteresting)];
            break;
        case 2: { // an interesting 32-bit length at any offset
            if (b.size() < 4)
                break;
            // Leaves room for all four bytes: with 10 bytes the offset is 0 to 6.
            const size_t at = Pick(b.size() - 3);
            // The computed length counts the field's own four bytes, so it claims slightly more
            // than follows: at offset 4 of 10 bytes it is 6, with 2 bytes left. The 11 must match
            // the number of entries in kLengths.
            const uint32_t v = Pick(3) == 0 ? static_cast<uint32_t>(b.size() - at) : kLengths[Pick(11)];
            for (int i = 0; i < 4; ++i)
                b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
            break;
        }
        case 3: // truncate
            // The + 1 allows the full size as well as 0.
            b.resize(Pick(b.size() + 1));
            break;
        default: // insert a byte
            // The + 1 allows appending at the end and makes the insert work on an empty vector.
            b.insert(b.begin() + static_cast<long>(Pick(b.size() + 1)), static_cast<uint8_t>(Pick(256)));
            break;
        }
    }

    static constexpr uint8_t kInteresting[] = {0, 1, 2, 3, 4, 20, 0x7F, 0x80, 0xFE, 0xFF};
    std::mt19937 rng_;
};

// Before C++17 a static constexpr array that is indexed at run time needs this definition outside
// the class, or linking can fail.
constexpr uint8_t Mutator::kInteresting[];

TEST(PacketFuzz, RandomAndMutatedInputsStayInBounds)
{
    const std::vector<Bytes> seeds = Seeds();
    for (const Bytes& s : seeds)
        ASSERT_EQ(VqPacketFuzzOne(s.data(), s.size()), 0);

    // The fixed seed makes each run with the same standard library produce the same sequence of
    // inputs.
    Mutator mutator(20261226u);
    for (int i = 0; i < 4000; ++i) {
        const Bytes input = mutator.Next(seeds);
        ASSERT_EQ(VqPacketFuzzOne(input.data(), input.size()), 0) << "input " << i;
    }
}

} // namespace
