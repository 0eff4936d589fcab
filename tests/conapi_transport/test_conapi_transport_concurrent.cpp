// Many threads sending on one transport: every frame reaches the peer
// whole, none interleaved with another.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "VqRawPeer.h"
#include "VqTCPIPTransport.h"
#include "VqTransportTesting.h"

namespace {

// Eight senders of 200 frames make 1600 in all. The echo count expected at the end, 1600 / 50 =
// 32, matches the echoes really sent because kFramesEach is a multiple of 50.
const int kSenders = 8;
const int kFramesEach = 200;

// The bytes depend on the two numbers alone, so the reader can rebuild the expected frame from
// what it received. Payload(1, 2) gives 16 + (131 + 34) % 5000 = 181 bytes of 'b', with the
// numbers written over the first eight.
std::string Payload(int sender, int sequence)
{
    /* Sizes vary so that some frames are cut by the socket buffers. */
    const size_t size = 16 + static_cast<size_t>((sender * 131 + sequence * 17) % 5000);
    std::string bytes(size, static_cast<char>('a' + sender));
    // Eight bytes replace eight, so the size stays as computed; the minimum of 16 leaves room for
    // them.
    bytes.replace(0, 8,
                  VqBigEndian32(static_cast<uint32_t>(sender)) +
                      VqBigEndian32(static_cast<uint32_t>(sequence)));
    return bytes;
}

TEST(TcpipTransportConcurrent, ManySendersKeepEveryFrameWhole)
{
    VqRawListener listener;
    RecordingReceiver receiver;
    vqtcpiptr::VqTCPIPTransport transport;
    ASSERT_EQ(transport.init(LoopbackConf(listener.port()), receiver), 0);
    VqRawConnection peer(listener.Accept());
    ASSERT_TRUE(peer.Ok());

    // Until the join the reader thread alone touches this map. A sender's first lookup creates its
    // entry at 0, the first sequence expected.
    std::map<int, int> nextSequence;
    /* On a fault the reader stops and closes, so no sender waits forever. */
    std::thread reader([&] {
        for (int i = 0; i < kSenders * kFramesEach; ++i) {
            const std::string frame = peer.ReadFrame();
            // Ten header bytes and the two four-byte numbers make 18; a shorter frame has no
            // complete numbers to decode.
            if (frame.size() < 18) {
                ADD_FAILURE() << "frame " << i << " cut short";
                break;
            }
            const std::string payload = frame.substr(10);
            const int sender = static_cast<int>(VqRawConnection::BigEndian(payload, 0));
            const int sequence = static_cast<int>(VqRawConnection::BigEndian(payload, 4));
            // The order matters: a sender number that is too large stops the test before Payload
            // or the map uses it, and the counter advances after the whole frame has matched.
            if (sender >= kSenders || frame != VqTransportFrame(Payload(sender, sequence)) ||
                sequence != nextSequence[sender]++) {
                ADD_FAILURE() << "frame " << i << " is not whole or out of order";
                break;
            }
            /* Echo a few back while the senders run. */
            if (sequence % 50 == 0 && !peer.Write(frame)) {
                ADD_FAILURE() << "echo failed";
                break;
            }
        }
        peer.Close();
    });
    std::vector<std::thread> senders;
    for (int sender = 0; sender < kSenders; ++sender)
        senders.emplace_back([&, sender] {
            for (int sequence = 0; sequence < kFramesEach; ++sequence) {
                // The payload starts at offset 10, behind room for the header, and the length
                // passed leaves those ten bytes out.
                std::string buffer = std::string(10, '\0') + Payload(sender, sequence);
                if (transport.sendPacket(buffer.data(), 10,
                                         static_cast<unsigned>(buffer.size() - 10)) != 0) {
                    ADD_FAILURE() << "send failed";
                    return;
                }
            }
        });
    for (std::thread& sender : senders)
        sender.join();
    // After this join no thread writes nextSequence, so the loop below may read it.
    reader.join();
    EXPECT_TRUE(receiver.WaitPackets(static_cast<size_t>(kSenders * kFramesEach / 50)));
    for (const auto& entry : nextSequence)
        EXPECT_EQ(entry.second, kFramesEach);
    transport.closetr();
}

} // namespace
