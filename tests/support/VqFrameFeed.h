#ifndef VQ_TEST_FRAME_FEED_H
#define VQ_TEST_FRAME_FEED_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "VqFrameAssembler.h"

/* What a frame assembler makes of a byte stream that arrives in the given
   pieces: the payloads it delivers and where it stops (NEED_MORE when the
   stream simply ended). Reads are as a receiver thread's: each piece is
   copied into space(), as much as fits per read. */
struct VqFrameOutcome {
    std::vector<std::string> payloads;
    VqFrameAssembler::Result end = VqFrameAssembler::NEED_MORE;
    unsigned largestBuffer = 0;
};

inline VqFrameOutcome VqFeedFrames(unsigned firstSize, unsigned cap,
                                   const std::vector<std::string>& pieces)
{
    VqFrameOutcome outcome;
    VqFrameAssembler frames;
    if (!frames.allocate(firstSize, cap)) {
        outcome.end = VqFrameAssembler::NO_MEMORY;
        return outcome;
    }
    /* Delivers what is complete; false when the stream cannot go on. */
    auto drain = [&]() {
        for (;;) {
            const VqFrameAssembler::Result result = frames.next();
            if (frames.size() > outcome.largestBuffer)
                outcome.largestBuffer = frames.size();
            if (result != VqFrameAssembler::FRAME) {
                outcome.end = result;
                return result == VqFrameAssembler::NEED_MORE;
            }
            outcome.payloads.emplace_back(frames.payload(), frames.payloadLength());
            frames.consume();
        }
    };
    for (const std::string& piece : pieces) {
        size_t done = 0;
        while (done < piece.size()) {
            if (!drain())
                return outcome;
            size_t room = 0;
            char* into = frames.space(room);
            if (room == 0) { /* would spin in a receiver thread */
                outcome.end = VqFrameAssembler::NO_MEMORY;
                return outcome;
            }
            const size_t count = piece.size() - done < room ? piece.size() - done : room;
            std::memcpy(into, piece.data() + done, count);
            frames.received(count);
            done += count;
        }
    }
    drain();
    return outcome;
}

/* The same stream read by the plain rules, all at once: the reference the
   assembler must match however the stream is cut. */
inline VqFrameOutcome VqParseFramesWhole(unsigned cap, const std::string& stream)
{
    VqFrameOutcome outcome;
    size_t at = 0;
    for (;;) {
        if (stream.size() - at < VqFrameAssembler::HEADER_LENGTH)
            return outcome;
        const unsigned char* header = reinterpret_cast<const unsigned char*>(stream.data() + at);
        const uint32_t length = (uint32_t(header[2]) << 24) | (uint32_t(header[3]) << 16) |
                                (uint32_t(header[4]) << 8) | header[5];
        if (header[0] != 1 || header[1] != 1) {
            outcome.end = VqFrameAssembler::BAD_VERSION;
            return outcome;
        }
        if (length < VqFrameAssembler::HEADER_LENGTH) {
            outcome.end = VqFrameAssembler::BAD_LENGTH;
            return outcome;
        }
        if (length > cap) {
            outcome.end = VqFrameAssembler::OVER_LIMIT;
            return outcome;
        }
        if (stream.size() - at < length)
            return outcome;
        outcome.payloads.push_back(stream.substr(at + VqFrameAssembler::HEADER_LENGTH,
                                                 length - VqFrameAssembler::HEADER_LENGTH));
        at += length;
    }
}

#endif
