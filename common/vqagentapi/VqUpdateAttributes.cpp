/*
 * Sends the server a list of attribute names together with the resource, realm and session they
 * belong to, and returns the attributes of the reply as a list. The Ex function does the work in
 * one pass: record the inputs, clear the outputs, check, build the packet, exchange. The plain
 * function only forwards to it. The session is an input alone, so nothing in the reply changes the
 * caller's record.
 */
#include "VqAgentApiSession.h"
#include "VqRequest.h"

int Vq_AgentApi_UpdateAttributesEx(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                                   const char* extraText,
                                   const Vq_AgentApi_ResourceContext_s* resourceContext,
                                   const Vq_AgentApi_Realm_s* realm,
                                   const Vq_AgentApi_Session_s* session, long attributeCount,
                                   const Vq_AgentApi_Attribute_s* attributes, long* outCount,
                                   Vq_AgentApi_Attribute_s** outList, void*)
{
    return VQ_RUN_OPERATION(
        VQ_TC_UPDATE_ATTRIBUTES, "Vq_AgentApi_UpdateAttributes", [&](VqOperationFrame& frame) {
            VqRecordInputs(frame, {extraText, clientAddress, resourceContext, realm});
            // Comes before the first return, so that early failures don't leave an old count or
            // list with the caller.
            VqClearList(outCount, outList);
            CVqRequest request(handle);
            if (!request.HasHandle())
                return VQ_RESULT_NO_HANDLE;
            // These tests must precede the building below, which dereferences the context, realm
            // and session. A null attributes pointer is accepted with a count of 0 but not with a
            // count of 3; for 0 or a negative count the loop adds nothing.
            if (!resourceContext || !realm || !session || !outCount || !outList ||
                (attributeCount > 0 && !attributes) || !request.Valid())
                return VQ_RESULT_FAILURE;
            request.Text(VQ_ATTR_CLIENT_ADDRESS, clientAddress);
            request.Text(VQ_ATTR_EXTRA_TEXT, extraText);
            request.AgentName(resourceContext);
            request.Resource(*resourceContext);
            request.RealmId(*realm);
            request.Session(*session);
            // One attribute per entry, in the caller's order. Only the text member is read, so
            // whatever else an entry holds is not sent.
            for (long i = 0; i < attributeCount; ++i)
                request.Field(VQ_ATTR_ATTRIBUTE_NAME, attributes[i].text,
                              sizeof attributes[i].text);
            /* Servers expect the profiling flag behind the header's count: the
               header goes first and the packet is sent whole. */
            request.Header(VQ_REQ_UPDATE_ATTRIBUTES);
            request.Profiling();
            /* 212 is dropped; every other reply attribute is listed, session
               ones too: the session record is only read. */
            return request.Exchange(
                {{VQ_REPLY_ACCEPT, VQ_RESULT_ACCEPTED}, {VQ_REPLY_REJECT, VQ_RESULT_REJECTED}},
                VqReplyMap().Number(VQ_ATTR_CODE, nullptr), outCount, outList);
        });
}

int Vq_AgentApi_UpdateAttributes(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                                 const char* extraText,
                                 const Vq_AgentApi_ResourceContext_s* resourceContext,
                                 const Vq_AgentApi_Realm_s* realm,
                                 const Vq_AgentApi_Session_s* session, long attributeCount,
                                 const Vq_AgentApi_Attribute_s* attributes, long* outCount,
                                 Vq_AgentApi_Attribute_s** outList)
{
    // The null fills the unnamed last parameter, which the Ex form ignores, so both functions
    // behave alike.
    return Vq_AgentApi_UpdateAttributesEx(handle, clientAddress, extraText, resourceContext, realm,
                                          session, attributeCount, attributes, outCount, outList,
                                          nullptr);
}
