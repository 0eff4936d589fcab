/*
 * Reads the attributes that follow a reply header and shares them out between the operation's
 * fields and the caller's list. The map gets the first claim on an attribute; what it does not
 * claim is copied into a list entry. On a failure the list is released and the outputs are
 * cleared, but fields already filled keep their new values.
 */
#include <cstring>
#include <new>

#include "VqAgentApiHelpers.h"
#include "VqRequest.h"

namespace {

/* The list entry of one reply attribute; false when its value cannot be
   allocated. */
bool FillEntry(Vq_AgentApi_Attribute_s& entry, const VqAgentTli_RespAttr_s& attr)
{
    // The copy below fills all but the last byte of the text, which this clearing leaves as its
    // NUL.
    std::memset(&entry, 0, sizeof entry);
    entry.id = attr.id;
    entry.number2 = attr.number2;
    entry.number3 = attr.number3;
    std::memcpy(entry.text, attr.text, sizeof entry.text - 1);
    const std::size_t length = static_cast<std::size_t>(attr.valueLength);
    // One byte more than the length, so an empty value becomes an empty string and not a null
    // pointer.
    entry.value = new (std::nothrow) char[length + 1];
    if (!entry.value)
        return false;
    if (length > 0)
        std::memcpy(entry.value, attr.value, length);
    entry.value[length] = '\0';
    entry.valueLength = attr.valueLength;
    return true;
}

} // namespace

int VqReadReplyAttributes(CVqAgentTliPacket& packet, long count, const VqReplyMap& fields,
                          long* outCount, Vq_AgentApi_Attribute_s** outList)
{
    const bool listing = outCount != nullptr && outList != nullptr;
    Vq_AgentApi_Attribute_s* list = nullptr;
    long capacity = 0;
    long listed = 0;
    if (listing) {
        *outCount = 0;
        *outList = nullptr;
        /* A count beyond what the reply's bytes can hold sizes nothing: the
           attribute past the data fails the read below. */
        const long room =
            (packet.GetDataLength() - packet.GetDataPosition()) / CVqAgentTliPacket::kRespFixedSize;
        // With room for 3 attributes and a count of 1,000, 3 entries are allocated.
        capacity = count < room ? count : room;
        if (capacity > 0) {
            list = new (std::nothrow) Vq_AgentApi_Attribute_s[static_cast<std::size_t>(capacity)];
            if (!list)
                return VQ_RESULT_FAILURE;
        }
    }
    for (long i = 0; i < count; ++i) {
        fields.BeforeEach();
        VqAgentTli_RespAttr_s attr;
        bool ok = packet.GetRespAttr(attr);
        // An attribute that could not be read is not shown to the map.
        const VqReplyMap::Outcome taken = ok ? fields.Take(attr) : VqReplyMap::Unreadable;
        if (ok && taken == VqReplyMap::NotMine && listing) {
            ok = listed < capacity && FillEntry(list[listed], attr);
            if (ok)
                *outCount = ++listed;
        }
        if (!ok || taken == VqReplyMap::Unreadable) {
            // Passes the number of filled entries, since the rest of the array was never set.
            if (list)
                Vq_AgentApi_FreeAttributes(listed, list);
            if (listing) {
                *outCount = 0;
                *outList = nullptr;
            }
            return VQ_RESULT_FAILURE;
        }
    }
    // An array that lists nothing is released unless the map keeps it; when kept, its count is 0.
    if (listed > 0 || (list && fields.KeepsEmptyList()))
        *outList = list;
    else
        delete[] list;
    return 0;
}
