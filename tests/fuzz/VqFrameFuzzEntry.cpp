/*
 * Parses one byte stream twice, cut into pieces and as a whole, and aborts when payloads or end
 * differ or the buffer outgrows the cap. Three leading bytes set the first size, the cap and the
 * cutting.
 */
#include "VqFrameFuzzEntry.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "VqFrameAssembler.h"
#include "VqFrameFeed.h"

int VqFuzzConapiFrames(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const unsigned cap = VqFrameAssembler::HEADER_LENGTH + data[1] * 256u;
    const unsigned firstSize = VqFrameAssembler::FirstSize(10 + data[0] % 64, cap);
    const std::string stream(reinterpret_cast<const char*>(data + 3), size - 3);

    /* Read sizes from a small generator; seed 0 reads everything at once. */
    std::vector<std::string> pieces;
    uint32_t state = data[2];
    for (size_t at = 0; at < stream.size();) {
        size_t length = stream.size() - at;
        if (data[2] != 0) {
            state = state * 1103515245u + 12345u;
            // Cuts run from 1 to 37 bytes, so the loop always advances, and the last piece is
            // clipped to what remains.
            const size_t cut = 1 + (state >> 16) % 37;
            length = cut < length ? cut : length;
        }
        pieces.push_back(stream.substr(at, length));
        at += length;
    }

    const VqFrameOutcome pieced = VqFeedFrames(firstSize, cap, pieces);
    const VqFrameOutcome whole = VqParseFramesWhole(cap, stream);
    if (pieced.payloads != whole.payloads || pieced.end != whole.end || pieced.largestBuffer > cap)
        std::abort();
    return 0;
}
