#ifndef VQ_TEST_TRANSPORT_TESTING_H
#define VQ_TEST_TRANSPORT_TESTING_H

#include <functional>
#include <string>

#include "VqPacketRecorder.h"
#include "VqTCPIPTransport.h"
#include "VqTransport.h"

/* A packet receiver that records what it is told; onPacket runs inside the
   delivery, on the receiver thread. */
class RecordingReceiver : public vqtrapi::VqPacketReceiver, public VqPacketRecorder {
public:
    std::function<void(const std::string&, const vqtrapi::VqTransport&)> onPacket;

    void packetReceived(const char* payload, unsigned length,
                        const vqtrapi::VqTransport& transport) override
    {
        const std::string packet(payload, length);
        if (onPacket)
            onPacket(packet, transport);
        RecordPacket(packet);
    }
    void transportClosed(const vqtrapi::VqTransport&, int code) override { RecordClosed(code); }
};

/* The settings the IPC provider uses, on a loopback port. */
inline vqtcpiptr::VqTCPIPTransportConf LoopbackConf(unsigned port, int expected = 0, int max = 0)
{
    return vqtcpiptr::VqTCPIPTransportConf(port, "127.0.0.1", true, 126, true, expected, max);
}

#endif
