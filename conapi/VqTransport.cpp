#include "VqTransport.h"

#include <cstring>
#include <new>

#include "VqTCPIPTransport.h"

namespace vqtrapi {

VqTransportConf::VqTransportConf(int id, int confVersion, const char* text, unsigned header)
    : transportId(id), version(confVersion), description(), headerLength(header)
{
    if (text)
        std::strncpy(description, text, sizeof description - 1);
}

VqTransportConf::~VqTransportConf() = default;

VqPacketReceiver::~VqPacketReceiver() = default;

VqTransport::~VqTransport() = default;

VqTransport* VqTransport::makeTransport(const VqTransportConf& conf)
{
    if (conf.transportId != vqtcpiptr::VqTCPIPTransportConf::TCPIPTR_ID)
        return nullptr;
    return new (std::nothrow) vqtcpiptr::VqTCPIPTransport;
}

void VqTransport::releaseTransport(VqTransport* transport)
{
    if (!transport)
        return;
    /* Freed on its own receiver thread, the transport would be gone when
       the thread returns from the delivery it is in; another transport's
       receiver thread must not wait for it: then that thread frees it as
       it ends. */
    auto* tcpip = dynamic_cast<vqtcpiptr::VqTCPIPTransport*>(transport);
    if (tcpip && tcpip->releaseWhenReceiverEnds())
        return;
    delete transport;
}

} // namespace vqtrapi
