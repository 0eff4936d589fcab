/*
 * Holds the settings of a TCP/IP transport as a value that can be copied and compared. Each object
 * owns its own copy of the address text, so the transport can keep a configuration after the
 * caller's is gone. Sizes are adjusted for the header once, when built from settings, and copied
 * unchanged afterwards.
 */
#include <cstring>

#include "VqSizeMath.h"
#include "VqTCPIPTransport.h"
#include "VqTextCopy.h"

namespace vqtcpiptr {

namespace {

bool SameText(const char* left, const char* right)
{
    // Two null texts are equal; a null and an empty text are not.
    if (!left || !right)
        return left == right;
    return std::strcmp(left, right) == 0;
}

} // namespace

const char* const VqTCPIPTransportConf::TCPIPTR_DESCRIPTION = "TCP/IP transport";

// The form a transport's configuration has until init assigns the real one.
VqTCPIPTransportConf::VqTCPIPTransportConf()
    : vqtrapi::VqTransportConf(0, 0, nullptr, 0), port(0), address(nullptr), firstOption(false),
      secondOption(0), thirdOption(false), expectedSize(0), maxSize(0)
{
}

// If the header is 10 bytes, expected 1000 becomes 1010 and 0 becomes -10, so a value that was not
// positive stays negative, short of no limit being crossed. A positive max grows likewise,
// stopping at INT_MAX; zero or less is kept as given.
VqTCPIPTransportConf::VqTCPIPTransportConf(unsigned confPort, const char* confAddress, bool first,
                                           int second, bool third, int expected, int max)
    : vqtrapi::VqTransportConf(TCPIPTR_ID, TCPIPTR_VERSION, TCPIPTR_DESCRIPTION, TCPIPTR_HEADERLEN),
      port(confPort), address(VqCopySettingText(confAddress)), firstOption(first),
      secondOption(second), thirdOption(third),
      expectedSize(VqAddToSize(
          expected, expected > 0 ? TCPIPTR_HEADERLEN : -static_cast<long long>(TCPIPTR_HEADERLEN))),
      maxSize(max > 0 ? VqAddToSize(max, TCPIPTR_HEADERLEN) : max)
{
}

VqTCPIPTransportConf::VqTCPIPTransportConf(const VqTCPIPTransportConf& other)
    : vqtrapi::VqTransportConf(other), port(other.port), address(VqCopySettingText(other.address)),
      firstOption(other.firstOption), secondOption(other.secondOption),
      thirdOption(other.thirdOption), expectedSize(other.expectedSize), maxSize(other.maxSize)
{
}

VqTCPIPTransportConf& VqTCPIPTransportConf::operator=(const VqTCPIPTransportConf& other)
{
    if (this == &other)
        return *this;
    // Copied before the old text is deleted, so an exception while copying leaves this object as
    // it was.
    char* copy = VqCopySettingText(other.address);
    delete[] address;
    vqtrapi::VqTransportConf::operator=(other);
    port = other.port;
    address = copy;
    firstOption = other.firstOption;
    secondOption = other.secondOption;
    thirdOption = other.thirdOption;
    expectedSize = other.expectedSize;
    maxSize = other.maxSize;
    return *this;
}

VqTCPIPTransportConf::~VqTCPIPTransportConf()
{
    delete[] address;
}

bool VqTCPIPTransportConf::operator==(const vqtrapi::VqTransportConf& other) const
{
    if (other.transportId != TCPIPTR_ID)
        return false;
    // The identifier alone does not prove the type; an object of another class gives null and
    // compares unequal.
    const auto* tcpip = dynamic_cast<const VqTCPIPTransportConf*>(&other);
    return tcpip && version == tcpip->version && port == tcpip->port &&
           firstOption == tcpip->firstOption && thirdOption == tcpip->thirdOption &&
           SameText(address, tcpip->address) && expectedSize == tcpip->expectedSize &&
           maxSize == tcpip->maxSize;
}

} // namespace vqtcpiptr
