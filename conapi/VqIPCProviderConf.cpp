/*
 * Holds the port, host and packet sizes an IPC provider is set up with, and owns a private copy of
 * the host text. Constructors take sizes without the provider's header and add it once; copying
 * and assignment take over the stored sizes unchanged, so the header is not counted twice.
 */
#include "VqIPCProvider.h"
#include "VqSizeMath.h"
#include "VqTextCopy.h"

namespace vqipcpr {

const char* const VqIPCProviderConf::DEFAULTHOST = "127.0.0.1";
const char* const VqIPCProviderConf::IPCPROVIDER_DESCRIPTION = "IPC transport";

// Passes no host; VqIPCProvider uses DEFAULTHOST when the host is null.
VqIPCProviderConf::VqIPCProviderConf(unsigned confPort, int expected, int max)
    : VqIPCProviderConf(confPort, nullptr, expected, max)
{
}

VqIPCProviderConf::VqIPCProviderConf(unsigned confPort, const char* confHost, int expected, int max)
    : vqconspi::VqChannelProviderConf(IPCPROVIDER_ID, IPCPROVIDER_VERSION, IPCPROVIDER_DESCRIPTION,
                                      IPCPROVIDER_HEADERLEN),
      port(confPort), host(VqCopySettingText(confHost)), expectedPacketSize(0), maxPacketSize(0)
{
    InitBufferParameters(expected, max);
}

VqIPCProviderConf::VqIPCProviderConf(const VqIPCProviderConf& other)
    : vqconspi::VqChannelProviderConf(other), port(other.port), host(VqCopySettingText(other.host)),
      expectedPacketSize(other.expectedPacketSize), maxPacketSize(other.maxPacketSize)
{
}

VqIPCProviderConf& VqIPCProviderConf::operator=(const VqIPCProviderConf& other)
{
    if (this == &other)
        return *this;
    // Copied before the old text is freed, so an exception here would leave this object unchanged.
    char* copy = VqCopySettingText(other.host);
    delete[] host;
    vqconspi::VqChannelProviderConf::operator=(other);
    port = other.port;
    host = copy;
    expectedPacketSize = other.expectedPacketSize;
    maxPacketSize = other.maxPacketSize;
    return *this;
}

VqIPCProviderConf::~VqIPCProviderConf()
{
    delete[] host;
}

// The sign of expected survives: with a header of h bytes, 1000 becomes 1000 + h and -1000 becomes
// -1000 - h, while 0 stays 0. A max of zero or less is stored as given.
void VqIPCProviderConf::InitBufferParameters(int expected, int max)
{
    if (expected > 0)
        expectedPacketSize = VqAddToSize(expected, IPCPROVIDER_HEADERLEN);
    else if (expected < 0)
        expectedPacketSize = VqAddToSize(expected, -IPCPROVIDER_HEADERLEN);
    else
        expectedPacketSize = 0;
    maxPacketSize = max > 0 ? VqAddToSize(max, IPCPROVIDER_HEADERLEN) : max;
}

} // namespace vqipcpr
