/*
 * Builds and sends the requests that get, set and delete tokens in the store. Each public function
 * picks a constant TokenOperation and passes runToken a lambda that appends its own names and
 * values. runToken does the shared work in a fixed order: it records the inputs, clears the
 * outputs, checks the arguments, puts the common attributes around the lambda's and hands the
 * packet to VqExchangeStore. No state is kept between calls.
 */
#include <cstdio>

#include "VqAgentApiStore.h"
#include "VqRequest.h"
#include "VqStoreItems.h"

namespace {

/* Token subtypes, sent as decimal text in attribute 128. */
enum TokenSubtype { kAdvAuthToken = 9, kSARequestToken = 10, kSAResponseToken = 11 };

const char kTokenIdName[] = "AdvAuthTokenId";
const char kTokenDataName[] = "AdvAuthTokenData";
const char kSAIdName[] = "SAID";

/* What tells the token requests apart. */
struct TokenOperation {
    // Both get operations share component and code, as do both set operations, so on the wire only
    // the subtype and the body tell them apart.
    unsigned component;
    const char* name;
    int code;
    TokenSubtype subtype;
};

/* The get operations return the reply attributes: both outputs needed. */
struct ReplyList {
    // Set and delete leave both pointers null; this flag lets runToken tell them from a get whose
    // caller passed null.
    bool wanted = false;
    long* count = nullptr;
    Vq_AgentApi_Attribute_s** list = nullptr;
};

ReplyList listInto(long* count, Vq_AgentApi_Attribute_s** list)
{
    ReplyList out;
    out.wanted = true;
    out.count = count;
    out.list = list;
    return out;
}

/* 140 a fixed name, 141 its value (empty for a null one). */
void addNamedValue(CVqRequest& request, const char* name, const char* value)
{
    request.Text(VQ_ATTR_STORE_NAME, name);
    request.Text(VQ_ATTR_STORE_VALUE, value ? value : "");
}

void addMarker(CVqRequest& request)
{
    request.Bytes(VQ_ATTR_TOKEN_MARKER, "", 0);
}

/* One token request: 221, 128 the subtype, what addBody appends, 134 and
   the header; no agent name and no session id. */
template <typename AddBody>
int runToken(const TokenOperation& op, Vq_AgentApi_Handle_s* handle, const char* extraText,
             ReplyList reply, bool argumentsPresent, AddBody&& addBody)
{
    return VQ_RUN_OPERATION(op.component, op.name, [&](VqOperationFrame& frame) {
        VqRequestInputs inputs;
        inputs.extraText = extraText;
        VqRecordInputs(frame, inputs);
        // Cleared ahead of the checks below, so a get that fails early still leaves 0 and null
        // behind. Each pointer is tested here because the null check comes later.
        if (reply.count)
            *reply.count = 0;
        if (reply.list)
            *reply.list = nullptr;
        CVqRequest request(handle);
        if (!request.HasHandle())
            return VQ_RESULT_NO_HANDLE;
        // A get with a null outList fails here although its count was already set to 0; a set
        // passes with both null because wanted is false.
        if (!argumentsPresent || (reply.wanted && (!reply.count || !reply.list)) ||
            !request.Valid())
            return VQ_RESULT_FAILURE;
        request.Text(VQ_ATTR_EXTRA_TEXT, extraText);
        // Room for two digits and the terminator: 11 becomes "11". A subtype of 100 would be cut
        // to "10", the text of kSARequestToken, so three digits need a larger array.
        char subtype[3] = {};
        std::snprintf(subtype, sizeof subtype, "%d", static_cast<int>(op.subtype));
        request.Text(VQ_ATTR_TOKEN_SUBTYPE, subtype);
        addBody(request);
        request.Profiling();
        // The header comes after the profiling flag here, whereas Vq_AgentApi_UpdateAttributesEx
        // puts it before.
        request.Header(op.code);
        return VqExchangeStore(request, reply.count, reply.list);
    });
}

const TokenOperation kGetAdvAuth = {VQ_TC_GET_TOKEN, "Vq_AgentApi_GetAdvAuthToken",
                                    VQ_REQ_GET_TOKEN, kAdvAuthToken};
const TokenOperation kSetAdvAuth = {VQ_TC_SET_TOKEN, "Vq_AgentApi_SetAdvAuthToken",
                                    VQ_REQ_SET_TOKEN, kAdvAuthToken};
const TokenOperation kDelAdvAuth = {VQ_TC_DEL_TOKEN, "Vq_AgentApi_DelAdvAuthToken",
                                    VQ_REQ_DEL_TOKEN, kAdvAuthToken};
const TokenOperation kGetSARequest = {VQ_TC_GET_TOKEN, "Vq_AgentApi_GetSARequestToken",
                                      VQ_REQ_GET_TOKEN, kSARequestToken};
const TokenOperation kSetSAResponse = {VQ_TC_SET_TOKEN, "Vq_AgentApi_SetSAResponseToken",
                                       VQ_REQ_SET_TOKEN, kSAResponseToken};

} // namespace

int Vq_AgentApi_GetAdvAuthToken(Vq_AgentApi_Handle_s* handle, const char* tokenId,
                                const char* extraText, long* outCount,
                                Vq_AgentApi_Attribute_s** outList, bool omitMarker)
{
    // The arguments count as present even with a null tokenId, since addNamedValue then sends an
    // empty value.
    return runToken(kGetAdvAuth, handle, extraText, listInto(outCount, outList), true,
                    [&](CVqRequest& request) {
                        addNamedValue(request, kTokenIdName, tokenId);
                        if (!omitMarker)
                            addMarker(request);
                    });
}

int Vq_AgentApi_SetAdvAuthToken(Vq_AgentApi_Handle_s* handle, const char* tokenId,
                                const char* tokenData, const char* extraText)
{
    return runToken(kSetAdvAuth, handle, extraText, ReplyList(), true, [&](CVqRequest& request) {
        // 140 and 141 occur twice in this request, so each value has to stay right behind its
        // name.
        addNamedValue(request, kTokenIdName, tokenId);
        addNamedValue(request, kTokenDataName, tokenData);
    });
}

int Vq_AgentApi_DelAdvAuthToken(Vq_AgentApi_Handle_s* handle, const char* tokenId,
                                const char* extraText)
{
    return runToken(kDelAdvAuth, handle, extraText, ReplyList(), true,
                    [&](CVqRequest& request) { addNamedValue(request, kTokenIdName, tokenId); });
}

int Vq_AgentApi_GetSARequestToken(Vq_AgentApi_Handle_s* handle, const char* saId,
                                  const char* extraText, long* outCount,
                                  Vq_AgentApi_Attribute_s** outList)
{
    return runToken(kGetSARequest, handle, extraText, listInto(outCount, outList), true,
                    [&](CVqRequest& request) {
                        addNamedValue(request, kSAIdName, saId);
                        addMarker(request);
                    });
}

int Vq_AgentApi_SetSAResponseToken(Vq_AgentApi_Handle_s* handle, const char* saId, long count,
                                   Vq_AgentApi_Attribute_s* items, const char* extraText)
{
    // The item check is evaluated before runToken starts, but its answer counts only after the
    // handle check, so a missing handle is reported first. The lambda adds the items only if that
    // answer was true.
    return runToken(kSetSAResponse, handle, extraText, ReplyList(),
                    VqStoreItemsPresent(count, items), [&](CVqRequest& request) {
                        addNamedValue(request, kSAIdName, saId);
                        VqAddStoreItems(request, count, items, true);
                    });
}
