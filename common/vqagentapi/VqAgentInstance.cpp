/*
 * Sends the agent-instance report, a set of texts on the product, the host and the agent's GUID,
 * and repeats it from a heartbeat thread. A set call resets the texts in the handle, fills them
 * from the caller's entries and sends them under the heartbeat mutex, then asks for the thread.
 * The thread sends from the same handle fields, so the caller's texts live on after the call,
 * while the GUID and host details are looked up again for each report. The reply to one report can
 * change the hours until the next.
 */
#include <pthread.h>
#include <sys/utsname.h>

#include <cstring>

#include "VqAgentAPI.h"
#include "VqAgentDiscovery.h"
#include "VqAgentIdFile.h"
#include "VqAgentInstance.h"
#include "VqCEdge.h"
#include "VqHeartbeat.h"
#include "VqRequest.h"

namespace {

const char kSetName[] = "Vq_AgentApi_SetAgentInstanceInfo";
const char kProcessName[] = "ProcessSetAgentInstanceInfo";
const char kThreadName[] = "InitAgentInstanceThread";
const char kThreadErrorName[] = "ProcessSetAgentInstanceInfo returned an error";
const char kUnknown[] = "unknown";
const char kCompat[] = "COMPAT";

/* Copies text into an instance field, cut at 128 characters (or the
   field's room) and terminated. A field that already holds it is left
   alone: other requests read the GUID without the heartbeat mutex, and a
   re-send only ever writes what changed. */
template <std::size_t N>
void setText(char (&field)[N], const char* text, std::size_t textRoom = kVqInstanceTextMax)
{
    // The smaller limit wins: a field of 65 bytes takes 64 characters, and one of 1,024 bytes
    // takes 128 unless the caller allows more.
    const std::size_t room = N - 1 < textRoom ? N - 1 : textRoom;
    const std::size_t length = strnlen(text, room);
    // The compare uses the text as cut, so an overlong text that is sent again still counts as
    // unchanged.
    if (strnlen(field, N) == length && std::memcmp(field, text, length) == 0)
        return;
    std::memcpy(field, text, length);
    field[length] = '\0';
}

// Entries that the caller leaves out fall back to these defaults and do not keep the text of an
// earlier call. The GUID, the agent-ID file path and the address list are not touched.
void resetTexts(Vq_AgentApi_Handle_s& handle)
{
    setText(handle.productType, kUnknown);
    setText(handle.productVersion, kUnknown);
    setText(handle.productSubtype, kUnknown);
    setText(handle.acoName, kUnknown);
    setText(handle.hcoName, kUnknown);
    setText(handle.nodeName, kUnknown);
    setText(handle.osText, kUnknown);
    setText(handle.fipsMode, kCompat);
}

/* The handle's GUID from its agent-ID file, or a new one written there.
   The placeholder that goes out while no GUID exists never reaches the
   file: a handle holding only it makes a real GUID. */
void settleGuid(Vq_AgentApi_Handle_s& handle)
{
    // Without a path there is nothing to read or write; the GUID stays as it is, and an empty one
    // is replaced by the placeholder before sending.
    if (handle.agentIdFile[0] == '\0')
        return;
    char found[kVqInstanceTextMax + 1];
    // The file wins over the GUID in the handle, so a changed file is picked up with the next
    // report.
    if (VqReadAgentIdFile(handle.agentIdFile, found)) {
        setText(handle.guid, found);
        return;
    }
    // A real GUID in the handle is written back to a file that yields none, so the agent keeps its
    // identity when the file is lost or emptied.
    const bool real = handle.guid[0] != '\0' && std::strcmp(handle.guid, kVqGuidNotSet) != 0;
    char fresh[kVqGuidSize] = {};
    if (!real)
        CreateAgentGUID(fresh);
    const char* guid = real ? handle.guid : fresh;
    // When the write fails, a freshly made GUID is dropped and not put into the handle. The next
    // report starts over with a new one.
    if (!VqWriteAgentIdFile(handle.agentIdFile, guid)) {
        VQ_TRACE_MSG(VQ_TC_MANAGEMENT, kProcessName, "Writing GUID in configuration file failed");
        return;
    }
    if (!real && fresh[0] != '\0')
        setText(handle.guid, fresh);
}

// Brings the handle's texts up to date, puts them into one management request and turns the reply
// into a result code. The texts have to be settled before the first field is added, since the
// fields are taken from the handle.
int processInstance(Vq_AgentApi_Handle_s* handle)
{
    CVqRequest request(handle);
    if (!request.HasHandle())
        return VQ_RESULT_NO_HANDLE;
    Vq_AgentApi_Handle_s& h = *handle;
    settleGuid(h);
    utsname names;
    if (uname(&names) == 0)
        setText(h.nodeName, names.nodename);
    // The call fills at most 127 of the 128 zeroed bytes and writes no terminator; the zero that
    // remains ends the text.
    char os[128] = {};
    DisplaySystemVersion(os);
    setText(h.osText, os);
    if (!request.Valid())
        return VQ_RESULT_FAILURE;
    if (h.guid[0] == '\0')
        setText(h.guid, kVqGuidNotSet);
    // When the look-up fails the field is left alone, so the report carries the addresses found
    // for an earlier one, if there was one.
    VqHostAddressList(h.addressList);

    request.Field(VQ_ATTR_AGENT_GUID, h.guid, sizeof h.guid);
    request.Field(VQ_ATTR_PRODUCT_TYPE, h.productType, sizeof h.productType);
    request.Field(VQ_ATTR_PRODUCT_VERSION, h.productVersion, sizeof h.productVersion);
    request.Field(VQ_ATTR_PRODUCT_SUBTYPE, h.productSubtype, sizeof h.productSubtype);
    /* The whole path names the file; the report carries its first 128. */
    request.Field(VQ_ATTR_AGENT_ID_FILE, h.agentIdFile, kVqInstanceTextMax);
    request.Field(VQ_ATTR_ACO_NAME, h.acoName, sizeof h.acoName);
    request.Field(VQ_ATTR_HCO_NAME, h.hcoName, sizeof h.hcoName);
    request.Field(VQ_ATTR_NODE_NAME, h.nodeName, sizeof h.nodeName);
    request.Field(VQ_ATTR_ADDRESS_LIST, h.addressList, sizeof h.addressList);
    request.Field(VQ_ATTR_OS_TEXT, h.osText, sizeof h.osText);
    request.Field(VQ_ATTR_FIPS_MODE, h.fipsMode, sizeof h.fipsMode);
    request.Profiling();
    request.Text(VQ_ATTR_MANAGEMENT_COMMAND, VQ_MGMT_COMMAND_INSTANCE_REPORT);
    request.Header(VQ_REQ_MANAGEMENT);
    // Starts from the stored hours, so the old interval stays in force unless the exchange writes
    // a new one.
    long hours = static_cast<long>(h.heartbeatHours);
    const int result = request.Exchange(
        {{VQ_REPLY_ACCEPT, VQ_RESULT_ACCEPTED}, {VQ_REPLY_REJECT, VQ_RESULT_REJECTED}},
        VqReplyMap().Decimal(VQ_ATTR_HEARTBEAT_HOURS, &hours, 15));
    h.heartbeatHours = hours;
    return result;
}

/* The hours until the next report, read under the mutex that guards it. */
long long hoursToSleep(Vq_AgentApi_Handle_s& handle)
{
    pthread_mutex_lock(&handle.heartbeat);
    const int32_t hours = static_cast<int32_t>(handle.heartbeatHours);
    pthread_mutex_unlock(&handle.heartbeat);
    // Zero or negative hours become one hour, which keeps the thread from sending without a pause.
    return hours <= 0 ? 1 : hours;
}

/* One heartbeat thread: a report every N hours while the heartbeat runs
   and the handle's tear-down has not stopped it. */
void heartbeatThread(Vq_AgentApi_Handle_s* handle, VqHeartbeatLife& life)
{
    VqOperationFrame frame(VQ_TC_MANAGEMENT, kThreadName, __FILE__, __LINE__);
    for (;;) {
        if (!VqHeartbeatRunning())
            return;
        // The hours are read anew in each round, so an interval from the latest reply applies to
        // the next sleep. They come as long long, which keeps the product in seconds from
        // overflowing an int.
        if (!life.Sleep(hoursToSleep(*handle) * VqHeartbeatHourSeconds()))
            return;
        /* Times the report, not the hours slept. */
        frame.Restart();
        pthread_mutex_lock(&handle->heartbeat);
        // Checked again because the heartbeat may have been stopped during the sleep or the wait
        // for the mutex. The mutex has to be released before leaving.
        if (!VqHeartbeatRunning()) {
            pthread_mutex_unlock(&handle->heartbeat);
            return;
        }
        // An exception is turned into a failure result here, so the unlock below is still reached.
        const int result = VqAtCEdge(VQ_RESULT_FAILURE, [&] {
            return ProcessSetAgentInstanceInfo(handle);
        });
        pthread_mutex_unlock(&handle->heartbeat);
        frame.Leave(result);
        // A report that was not accepted is only logged; the loop goes on and tries again after
        // the next sleep.
        if (result != VQ_RESULT_ACCEPTED)
            frame.Leave(result, __LINE__, kThreadErrorName);
    }
}

} // namespace

// Names must match exactly, including case. Unknown names are passed over, and when a name appears
// twice the later entry wins. The file path may use its whole field, since a path cut at 128
// characters would name a different file.
void PopulateAgentInstanceInfo(Vq_AgentApi_Handle_s* handle, Vq_AgentApi_AgentDiscovery_s* entries,
                               int& count)
{
    if (!handle || !entries)
        return;
    Vq_AgentApi_Handle_s& h = *handle;
    for (int i = 0; i < count; ++i) {
        const char* name = entries[i].name;
        char value[sizeof entries[i].value];
        setText(value, entries[i].value, sizeof value - 1);
        // The size limit keeps the compare inside the entry's name even if that has no terminator.
        if (std::strncmp(name, "AGENTPRODUCTTYPE", sizeof entries[i].name) == 0)
            setText(h.productType, value);
        else if (std::strncmp(name, "AGENTPRODUCTVERSION", sizeof entries[i].name) == 0)
            setText(h.productVersion, value);
        else if (std::strncmp(name, "AGENTPRODUCTSUBTYPE", sizeof entries[i].name) == 0)
            setText(h.productSubtype, value);
        else if (std::strncmp(name, "AGENTIDFILE", sizeof entries[i].name) == 0)
            setText(h.agentIdFile, value, sizeof h.agentIdFile - 1);
        else if (std::strncmp(name, "ACONAME", sizeof entries[i].name) == 0)
            setText(h.acoName, value);
        else if (std::strncmp(name, "HCONAME", sizeof entries[i].name) == 0)
            setText(h.hcoName, value);
        else if (std::strncmp(name, "FIPSMODE", sizeof entries[i].name) == 0)
            setText(h.fipsMode, value);
    }
}

// Changes the handle's texts without locking, so the caller must hold the heartbeat mutex, as the
// set call and the heartbeat thread both do.
int ProcessSetAgentInstanceInfo(Vq_AgentApi_Handle_s* handle)
{
    return VQ_RUN_OPERATION(VQ_TC_MANAGEMENT, kProcessName,
                            [&](VqOperationFrame&) { return processInstance(handle); });
}

int Vq_AgentApi_SetAgentInstanceInfo(Vq_AgentApi_Handle_s* handle,
                                     Vq_AgentApi_AgentDiscovery_s* entries, int count)
{
    return VQ_RUN_OPERATION(VQ_TC_MANAGEMENT, kSetName, [&](VqOperationFrame&) {
        VqHandlePin pin(handle);
        // Tested before the handle is first used; even its mutex is not touched without a valid
        // pin.
        if (!pin)
            return VQ_RESULT_NO_HANDLE;
        pthread_mutex_lock(&handle->heartbeat);
        // Preset so that an exception in one of the steps below leaves a failure to return, with
        // the mutex still released afterwards.
        int result = VQ_RESULT_FAILURE;
        VqAtCEdge([&] {
            resetTexts(*handle);
            PopulateAgentInstanceInfo(handle, entries, count);
            result = ProcessSetAgentInstanceInfo(handle);
        });
        pthread_mutex_unlock(&handle->heartbeat);
        // Called after the unlock and whatever the result, so a first report that was rejected or
        // failed can still be repeated by the thread.
        VqStartHeartbeatThread(handle, heartbeatThread);
        return result;
    });
}
