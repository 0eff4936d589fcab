/*
 * Hands events from a receiver thread to a waiting test: the Record methods append under the mutex
 * and notify, the Wait methods sleep on the same condition variable until their count is reached
 * or the time runs out, and the getters return snapshots.
 */
#ifndef VQ_TEST_PACKET_RECORDER_H
#define VQ_TEST_PACKET_RECORDER_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

/* What a connection-API receiver was told: packets in order and closing
   codes, with waits for them. Safe to feed from the receiver thread. */
class VqPacketRecorder {
public:
    void RecordPacket(const std::string& packet)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_packets.push_back(packet);
        m_changed.notify_all();
    }
    void RecordClosed(int code)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_closedCodes.push_back(code);
        m_changed.notify_all();
    }

    bool WaitPackets(size_t count, int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        /* The count covers everything recorded since construction, as nothing is ever removed:
           after a successful wait for 2, the next packet is awaited with 3. */
        return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_packets.size() >= count; });
    }
    bool WaitClosed(int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                  [&] { return !m_closedCodes.empty(); });
    }
    std::vector<std::string> Packets()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        /* The copy is made under the lock, so the caller can go through it while more packets
           arrive. */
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

#endif
