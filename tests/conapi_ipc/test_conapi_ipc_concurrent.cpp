// Many providers on one shared connection, sending and being opened and
// closed from many threads while the peer echoes every packet back.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "VqIpcTesting.h"
#include "VqRawPeer.h"

namespace {

const int kThreads = 6;
const int kPacketsEach = 150;

/* Echoes every IPC packet back to the provider id it came from, on every
   connection accepted, until told to stop. */
class EchoPeer {
public:
    explicit EchoPeer(const VqRawListener& listener) : m_listener(listener)
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~EchoPeer()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    void Run()
    {
        std::vector<std::thread> echoes;
        while (!m_stop) {
            const int fd = m_listener.Accept(20);
            if (fd < 0)
                continue;
            echoes.emplace_back([this, fd] {
                VqRawConnection connection(fd);
                while (!m_stop) {
                    const std::string frame = connection.ReadFrame(50);
                    if (frame.empty())
                        continue;
                    if (frame.size() < 29 || !connection.Write(frame))
                        return;
                }
            });
        }
        for (std::thread& echo : echoes)
            echo.join();
    }

    const VqRawListener& m_listener;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(IpcProviderConcurrent, SendersOpenersAndClosersOnOneConnection)
{
    VqRawListener listener;
    EchoPeer peer(listener);
    const vqipcpr::VqIPCProviderConf conf(listener.port(), "127.0.0.1", 0, 0);

    /* Senders: each provider receives exactly its own echoes, in order. */
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            RecordingChannel channel;
            ProviderHolder holder(conf, channel);
            if (holder.result != 0) {
                ADD_FAILURE() << "init " << holder.result;
                return;
            }
            std::vector<std::string> sent;
            for (int i = 0; i < kPacketsEach; ++i) {
                sent.push_back(std::to_string(t) + ":" + std::to_string(i) +
                               std::string(i % 97, 'p'));
                if (holder.Send(sent.back(), i % 2 ? 29 : 0) != 0) {
                    ADD_FAILURE() << "send failed";
                    return;
                }
            }
            EXPECT_TRUE(channel.WaitPackets(sent.size(), 20000));
            EXPECT_EQ(channel.Packets(), sent);
        });
    /* Openers and closers churn providers on the same control block. */
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                RecordingChannel channel;
                ProviderHolder holder(conf, channel);
                EXPECT_EQ(holder.result, 0);
                EXPECT_EQ(holder.Send("churn"), 0);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
}

} // namespace
