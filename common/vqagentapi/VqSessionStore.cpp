/*
 * Implements the get, set and delete calls for session variables and single-use cookies as one
 * shared routine driven by a small table. Each StoreOperation holds what differs between the
 * calls, and runStore records the inputs, checks them, builds the request and exchanges it for a
 * result code and an attribute list. The macro at the end generates two C entry points per
 * operation: the Ex form passes extra text on, and the plain form calls the Ex form without it.
 */
#include "VqAgentApiStore.h"
#include "VqRequest.h"
#include "VqStoreItems.h"

namespace {

/* What tells the six store operations apart. */
struct StoreOperation {
    int code;
    unsigned component;
    const char* name;
    // Whether each item's value is sent along with its name and number.
    bool sendsValues;
};

// Reading variables sends no values; the answers come back in the reply's attribute list.
const StoreOperation kGetVariables = {VQ_REQ_GET_SESSION_VARIABLES, VQ_TC_GET_SESSION_VARIABLES,
                                      "Vq_AgentApi_GetSessionVariables", false};
const StoreOperation kSetVariables = {VQ_REQ_SET_SESSION_VARIABLES, VQ_TC_SET_SESSION_VARIABLES,
                                      "Vq_AgentApi_SetSessionVariables", true};
// Traced under a name with "Delete", although the entry point generated below is spelled with
// "Del".
const StoreOperation kDelVariables = {VQ_REQ_DEL_SESSION_VARIABLES, VQ_TC_DEL_SESSION_VARIABLES,
                                      "Vq_AgentApi_DeleteSessionVariables", false};
// Unlike the variable operations, where only setting sends values, all three cookie operations
// send them.
const StoreOperation kGetCookie = {VQ_REQ_GET_TOKEN, VQ_TC_GET_SINGLE_USE_COOKIE,
                                   "Vq_AgentApi_GetSingleUseCookie", true};
const StoreOperation kSetCookie = {VQ_REQ_SET_TOKEN, VQ_TC_SET_SINGLE_USE_COOKIE,
                                   "Vq_AgentApi_SetSingleUseCookie", true};
const StoreOperation kDelCookie = {VQ_REQ_DEL_TOKEN, VQ_TC_DEL_SINGLE_USE_COOKIE,
                                   "Vq_AgentApi_DelSingleUseCookie", true};

int runStore(const StoreOperation& op, const void* handle,
             const Vq_AgentApi_ResourceContext_s* context, const char* sessionId, long count,
             const Vq_AgentApi_Attribute_s* items, long* outCount,
             Vq_AgentApi_Attribute_s** outList, const char* extraText)
{
    return VQ_RUN_OPERATION(op.component, op.name, [&](VqOperationFrame& frame) {
        VqRequestInputs inputs;
        inputs.extraText = extraText;
        inputs.context = context;
        VqRecordInputs(frame, inputs);
        // The outputs are cleared before any check, so a caller that gets an early failure sees a
        // count of 0 and a null list instead of old contents.
        if (outCount)
            *outCount = 0;
        if (outList)
            *outList = nullptr;
        CVqRequest request(static_cast<Vq_AgentApi_Handle_s*>(const_cast<void*>(handle)));
        // Tested before the arguments, so a missing handle is reported as such even when other
        // arguments are wrong too.
        if (!request.HasHandle())
            return VQ_RESULT_NO_HANDLE;
        // Null items pass with a count of 0 or less, but fail with a count of 2. Both output
        // pointers are required here, although VqExchangeStore can do without them.
        if (!sessionId || !outCount || !outList || !VqStoreItemsPresent(count, items) ||
            !request.Valid())
            return VQ_RESULT_FAILURE;
        request.Text(VQ_ATTR_EXTRA_TEXT, extraText);
        request.AgentName(context);
        request.Text(VQ_ATTR_SESSION_ID, sessionId);
        VqAddStoreItems(request, count, items, op.sendsValues);
        request.Profiling();
        request.Header(op.code);
        return VqExchangeStore(request, outCount, outList);
    });
}

} // namespace

// The first argument is pasted into both function names, the second names the table entry. The
// last parameter of the Ex form is unnamed and ignored.
#define VQ_STORE_FORMS(name, op)                                                             \
    int name##Ex(const void* handle, const Vq_AgentApi_ResourceContext_s* resourceContext,   \
                 const char* sessionId, long count, Vq_AgentApi_Attribute_s* items,          \
                 long* outCount, Vq_AgentApi_Attribute_s** outList, const char* extraText,   \
                 void*)                                                                      \
    {                                                                                        \
        return runStore(op, handle, resourceContext, sessionId, count, items, outCount,      \
                        outList, extraText);                                                 \
    }                                                                                        \
    int name(const void* handle, const Vq_AgentApi_ResourceContext_s* resourceContext,       \
             const char* sessionId, long count, Vq_AgentApi_Attribute_s* items,              \
             long* outCount, Vq_AgentApi_Attribute_s** outList)                              \
    {                                                                                        \
        return name##Ex(handle, resourceContext, sessionId, count, items, outCount, outList, \
                        nullptr, nullptr);                                                   \
    }

VQ_STORE_FORMS(Vq_AgentApi_GetSessionVariables, kGetVariables)
VQ_STORE_FORMS(Vq_AgentApi_SetSessionVariables, kSetVariables)
VQ_STORE_FORMS(Vq_AgentApi_DelSessionVariables, kDelVariables)
VQ_STORE_FORMS(Vq_AgentApi_GetSingleUseCookie, kGetCookie)
VQ_STORE_FORMS(Vq_AgentApi_SetSingleUseCookie, kSetCookie)
VQ_STORE_FORMS(Vq_AgentApi_DelSingleUseCookie, kDelCookie)
