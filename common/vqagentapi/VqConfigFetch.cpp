/*
 * Requests a configuration object from the server and returns its entries as an attribute array.
 * FetchConfigurationData sends the request, checks the reply header and reads the attributes, then
 * makes two passes over them: VqConfigEntryPieces counts the entries needed and VqSplitConfigEntry
 * writes them. Both rely on multiValueEquals to decide what is split, which keeps the count and
 * the writing in step. The caller receives fresh copies, as the attributes read from the reply are
 * released here.
 */
#include "VqConfigFetch.h"

#include <cstring>
#include <new>

#include "VqRequest.h"
#include "VqTraceComponents.h"
#include "VqTraceRecord.h"

namespace {

const char kFetchName[] = "FetchConfigurationData";

void traceFailure(const char* text)
{
    VQ_TRACE_MSG(VQ_TC_INIT, kFetchName, text);
}

/* The value of a configuration entry that holds several values: where its
   name ends ('='), or null when it is not one. */
const char* multiValueEquals(const Vq_AgentApi_Attribute_s& attribute)
{
    // The value is handled by its length, not as a terminated string, so an absent or empty one is
    // sorted out before memchr.
    if (attribute.id != VQ_ATTR_CONFIG_ENTRY || !attribute.value || attribute.valueLength <= 0)
        return nullptr;
    const char* begin = attribute.value;
    const char* end = begin + attribute.valueLength;
    const char* equals = static_cast<const char*>(std::memchr(begin, '=', end - begin));
    // Searches from the '=' onwards, so a separator inside the name does not make the entry a
    // multiple one.
    if (!equals || !std::memchr(equals, VQ_CONFIG_VALUE_SEPARATOR, end - equals))
        return nullptr;
    return equals;
}

/* One entry with the reply attribute's id, numbers and text and a new
   value of length bytes; false when the value cannot be allocated. */
bool fillEntry(Vq_AgentApi_Attribute_s& entry, const Vq_AgentApi_Attribute_s& from,
               const char* first, std::size_t firstLength, const char* second,
               std::size_t secondLength)
{
    // Also sets the value pointer to null, so an entry whose allocation fails can still be
    // released.
    std::memset(&entry, 0, sizeof entry);
    entry.id = from.id;
    entry.number2 = from.number2;
    entry.number3 = from.number3;
    std::memcpy(entry.text, from.text, sizeof entry.text);
    // The source text may fill its field without a terminator.
    entry.text[sizeof entry.text - 1] = '\0';
    const std::size_t length = firstLength + secondLength;
    // One byte more than the length, for a terminator that valueLength does not count. An empty
    // value therefore still gets a buffer.
    entry.value = new (std::nothrow) char[length + 1];
    if (!entry.value)
        return false;
    if (firstLength > 0)
        std::memcpy(entry.value, first, firstLength);
    if (secondLength > 0)
        std::memcpy(entry.value + firstLength, second, secondLength);
    entry.value[length] = '\0';
    entry.valueLength = static_cast<int64_t>(length);
    return true;
}

} // namespace

// Must agree with VqSplitConfigEntry, because its sum sizes the array that one writes into.
// Writing | for the separator, "host=a|b|c" has two of them and gives 3.
long VqConfigEntryPieces(const Vq_AgentApi_Attribute_s& attribute)
{
    const char* equals = multiValueEquals(attribute);
    if (!equals)
        return 1;
    const char* end = attribute.value + attribute.valueLength;
    long pieces = 1;
    for (const char* c = equals; c < end; ++c)
        if (*c == VQ_CONFIG_VALUE_SEPARATOR)
            ++pieces;
    return pieces;
}

long VqSplitConfigEntry(const Vq_AgentApi_Attribute_s& attribute, Vq_AgentApi_Attribute_s* out)
{
    const char* equals = multiValueEquals(attribute);
    if (!equals) {
        // A negative length is treated as empty.
        const std::size_t length =
            attribute.valueLength > 0 ? static_cast<std::size_t>(attribute.valueLength) : 0;
        return fillEntry(out[0], attribute, attribute.value, length, nullptr, 0) ? 1 : -1;
    }
    /* name= is every piece's prefix. */
    const std::size_t prefix = static_cast<std::size_t>(equals - attribute.value) + 1;
    const char* end = attribute.value + attribute.valueLength;
    const char* piece = equals + 1;
    long written = 0;
    // Writing | for the separator, "host=a|b" has the prefix "host=" of 5 bytes and becomes
    // "host=a" and "host=b". Two separators in a row, or one at the end, give an entry with
    // nothing after the '='; the count includes it too.
    for (;;) {
        const char* stop = static_cast<const char*>(
            std::memchr(piece, VQ_CONFIG_VALUE_SEPARATOR, static_cast<std::size_t>(end - piece)));
        const char* pieceEnd = stop ? stop : end;
        // On failure the pieces already written stay in out, for the caller to release.
        if (!fillEntry(out[written], attribute, attribute.value, prefix, piece,
                       static_cast<std::size_t>(pieceEnd - piece)))
            return -1;
        ++written;
        if (!stop)
            return written;
        piece = stop + 1;
    }
}

int FetchConfigurationData(void* handle, const char* name, long kind, long* count,
                           Vq_AgentApi_Attribute_s** list)
{
    if (!count || !list)
        return VQ_RESULT_FAILURE;
    *count = 0;
    *list = nullptr;
    CVqRequest request(static_cast<Vq_AgentApi_Handle_s*>(handle));
    if (!request.HasHandle()) {
        traceFailure("NULL Agent Handle");
        return VQ_RESULT_NO_HANDLE;
    }
    if (!request.Valid()) {
        traceFailure("Invalid TLI packet");
        return VQ_RESULT_FAILURE;
    }
    if (kind == VQ_CONFIG_KIND_HOST)
        request.Text(VQ_ATTR_CONFIG_KIND, VQ_CONFIG_KIND_HOST_TEXT);
    else if (kind == VQ_CONFIG_KIND_AGENT)
        request.Text(VQ_ATTR_CONFIG_KIND, VQ_CONFIG_KIND_AGENT_TEXT);
    // Added even when name is null; by the contract in the header nothing is sent then.
    request.Text(VQ_ATTR_CONFIG_ENTRY, name);
    request.Header(VQ_REQ_GET_CONFIG);

    const int sent = request.Send();
    // A time-out keeps its own result so that the caller can tell it from other failures, which
    // all become VQ_RESULT_FAILURE.
    if (sent == VQ_RESULT_TIMEOUT) {
        traceFailure("Timed out processing request.");
        return VQ_RESULT_TIMEOUT;
    }
    if (sent != 0) {
        traceFailure("Failed processing request.");
        return VQ_RESULT_FAILURE;
    }
    if (!request.ReadReplyHeader()) {
        traceFailure("Failed to retrieve header from TLI packet.");
        return VQ_RESULT_FAILURE;
    }
    const VqAgentTli_Hdr_s& header = request.ReplyHeader();
    if (header.code != VQ_REPLY_ACCEPT && header.code != VQ_REPLY_REJECT) {
        traceFailure("Packet Response header indicates connection problems.");
        return VQ_RESULT_FAILURE;
    }
    // A rejected reply is still read to the end, so its attributes reach the caller along with the
    // result.
    const int result = header.code == VQ_REPLY_ACCEPT ? VQ_RESULT_ACCEPTED : VQ_RESULT_REJECTED;

    long readCount = 0;
    Vq_AgentApi_Attribute_s* read = nullptr;
    if (VqReadReplyAttributes(request.Packet(), static_cast<long>(header.attributeCount),
                              VqReplyMap(), &readCount, &read) != 0)
        return VQ_RESULT_FAILURE;
    // No attributes is not a failure: the result stands, with a count of 0 and a null list.
    if (readCount == 0)
        return result;

    // Counted in full before allocating, so one array suffices: attributes of 1, 3 and 1 pieces
    // need 5 entries.
    long entries = 0;
    for (long i = 0; i < readCount; ++i)
        entries += VqConfigEntryPieces(read[i]);
    /* Zeroed: after a failed allocation every entry can be released. */
    Vq_AgentApi_Attribute_s* out = new (std::nothrow) Vq_AgentApi_Attribute_s[entries]();
    long written = 0;
    bool complete = out != nullptr;
    for (long i = 0; complete && i < readCount; ++i) {
        const long made = VqSplitConfigEntry(read[i], out + written);
        complete = made >= 0;
        // After a failure this adds -1, but the loop ends and written is not used again.
        written += made;
    }
    // Can go at this point on success and failure alike, since the new entries hold copies of the
    // values.
    Vq_AgentApi_FreeAttributes(readCount, read);
    if (!complete) {
        // Releases by entries, not written, because a failed split may have filled slots that
        // written does not count.
        Vq_AgentApi_FreeAttributes(entries, out);
        return VQ_RESULT_FAILURE;
    }
    *count = written;
    *list = out;
    return result;
}
