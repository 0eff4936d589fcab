/*
 * Makes the provider that fits a configuration and takes it back again. makeProvider() knows one
 * provider id and gives null for any other id or when memory is short, and releaseProvider() is
 * the matching end, accepting null.
 */
#include "VqChannelProvider.h"

#include <new>

#include "VqIPCProvider.h"

namespace vqconspi {

VqChannelProviderConf::VqChannelProviderConf(int id, int confVersion, const char* text, int header)
    : providerId(id), version(confVersion), description(text), headerLength(header)
{
}

VqChannelProviderConf::~VqChannelProviderConf() = default;

VqProviderPacketReceiver::~VqProviderPacketReceiver() = default;

VqDeliveryHold::~VqDeliveryHold() = default;

VqChannelProvider::~VqChannelProvider() = default;

VqChannelProvider* VqChannelProvider::makeProvider(const VqChannelProviderConf& conf)
{
    if (conf.providerId != vqipcpr::VqIPCProviderConf::IPCPROVIDER_ID)
        return nullptr;
    return new (std::nothrow) vqipcpr::VqIPCProvider;
}

void VqChannelProvider::releaseProvider(VqChannelProvider* provider)
{
    if (!provider)
        return;
    /* A delivery inside the provider holds it until the delivery returns. */
    if (auto* ipc = dynamic_cast<vqipcpr::VqIPCProvider*>(provider)) {
        ipc->close();
        ipc->release();
        return;
    }
    // Reached only by a provider of another type, which is deleted directly.
    delete provider;
}

} // namespace vqconspi
