#ifndef VQ_TEST_IPC_TESTING_H
#define VQ_TEST_IPC_TESTING_H

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "VqChannelProvider.h"
#include "VqIPCProvider.h"
#include "VqPacketRecorder.h"

/* A provider's receiver (a channel's place) that records what it is told;
   onPacket runs inside the delivery, on the receiver thread. */
class RecordingChannel : public vqconspi::VqProviderPacketReceiver, public VqPacketRecorder {
public:
    std::function<void(const std::string&, const vqconspi::VqChannelProvider&)> onPacket;

    void packetReceived(const char* data, unsigned length,
                        const vqconspi::VqChannelProvider& provider) override
    {
        const std::string packet(data, length);
        if (onPacket)
            onPacket(packet, provider);
        RecordPacket(packet);
    }
    void providerClosed(const vqconspi::VqChannelProvider&, int code) override
    {
        RecordClosed(code);
    }
};

/* A provider made and initialised as a channel does; released at the end
   unless a test released it itself (and set it to null). */
class ProviderHolder {
public:
    ProviderHolder(const vqipcpr::VqIPCProviderConf& conf, RecordingChannel& channel)
        : provider(vqconspi::VqChannelProvider::makeProvider(conf))
    {
        result = provider ? provider->init(conf, channel) : -100;
    }
    ~ProviderHolder() { Release(); }
    ProviderHolder(const ProviderHolder&) = delete;
    ProviderHolder& operator=(const ProviderHolder&) = delete;

    void Release()
    {
        vqconspi::VqChannelProvider::releaseProvider(provider);
        provider = nullptr;
    }
    int Id() const { return static_cast<vqipcpr::VqIPCProvider*>(provider)->getProviderId(); }
    /* Sends a channel packet with the room the channel layer leaves. */
    int Send(const std::string& packet, unsigned room = 29)
    {
        std::string buffer = std::string(room, '\0') + packet;
        return provider->sendPacket(buffer.data(), room, static_cast<unsigned>(packet.size()));
    }

    /* Sends until a send fails, as after a lost connection (the first send
       into a closed TCP stream may still succeed); the failing result, or 0
       after a second of successes. */
    int SendUntilFailure(const std::string& packet)
    {
        int sent = 0;
        for (int attempt = 0; attempt < 100 && sent == 0; ++attempt) {
            sent = Send(packet);
            if (sent == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return sent;
    }

    vqconspi::VqChannelProvider* provider;
    int result;
};

#endif
