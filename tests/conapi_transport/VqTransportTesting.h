#ifndef VQ_TEST_TRANSPORT_TESTING_H
#define VQ_TEST_TRANSPORT_TESTING_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "VqTCPIPTransport.h"
#include "VqTransport.h"

/* A packet receiver that records what it is told; onPacket runs inside the
   delivery, on the receiver thread. */
class RecordingReceiver : public vqtrapi::VqPacketReceiver {
public:
    std::function<void(const std::string&, const vqtrapi::VqTransport&)> onPacket;

    void packetReceived(const char* payload, unsigned length,
                        const vqtrapi::VqTransport& transport) override
    {
        const std::string packet(payload, length);
        if (onPacket)
            onPacket(packet, transport);
        std::lock_guard<std::mutex> hold(m_lock);
        m_packets.push_back(packet);
        m_changed.notify_all();
    }
    void transportClosed(const vqtrapi::VqTransport&, int code) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_closedCodes.push_back(code);
        m_changed.notify_all();
    }

    bool WaitPackets(size_t count, int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_packets.size() >= count; });
    }
    std::vector<std::string> Packets()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_packets;
    }
    std::vector<int> ClosedCodes()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_closedCodes;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_packets;
    std::vector<int> m_closedCodes;
};

/* The settings the IPC provider uses, on a loopback port. */
inline vqtcpiptr::VqTCPIPTransportConf LoopbackConf(unsigned port, int expected = 0, int max = 0)
{
    return vqtcpiptr::VqTCPIPTransportConf(port, "127.0.0.1", true, 126, true, expected, max);
}

#endif
