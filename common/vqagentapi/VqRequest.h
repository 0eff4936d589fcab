#ifndef VQ_REQUEST_H
#define VQ_REQUEST_H

#include <cstdint>
#include <initializer_list>

#include "VqAgentAPI.h"
#include "VqAgentApiRecords.h"
#include "VqAgentTliPacket.h"
#include "VqHandleRegistry.h"
#include "VqOperationFrame.h"
#include "VqProtocol.h"
#include "VqReplyMap.h"
#include "VqRequestInputs.h"

/* The request skeleton: every request operation is one page that states
   its request code, its attributes in order, its clearing point and its
   result map; the rest is here.

     int Vq_AgentApi_IsProtectedEx(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                                   const Vq_AgentApi_ResourceContext_s* context,
                                   Vq_AgentApi_Realm_s* realm, const char* extraText)
     {
         return VQ_RUN_OPERATION(VQ_TC_IS_PROTECTED, "Vq_AgentApi_IsProtected",
                                 [&](VqOperationFrame& frame) {
             VqRecordInputs(frame, {extraText, clientAddress, context, realm});
             CVqRequest request(handle);
             if (!request.HasHandle())
                 return VQ_RESULT_NO_HANDLE;              // -3
             if (!context || !realm || !request.Valid())
                 return VQ_RESULT_FAILURE;                // -1
             request.Text(VQ_ATTR_CLIENT_ADDRESS, clientAddress);   // skipped when null
             request.Text(VQ_ATTR_EXTRA_TEXT, extraText);
             request.AgentName(context);                  // 200, else the default name
             request.Resource(*context);                  // 217, 201, 202
             request.Profiling();                         // 134
             request.Header(VQ_REQ_IS_PROTECTED);         // header last
             memset(realm, 0, sizeof *realm);             // clearing point
             return request.Exchange({{VQ_REPLY_ACCEPT, 1}, {VQ_REPLY_REJECT, 2}},
                                     VqReplyMap().Realm(*realm));
         });
     }

   - VQ_RUN_OPERATION runs the operation frame (entry record, exit record
     with the result and the elapsed time, threshold message) and is the
     one catch at the C edge: an exception in the body is result -1 and
     never leaves the exported function.
   - CVqRequest pins the handle for the call (a null, unknown or torn-down
     handle is no handle) and builds one packet of version
     VQ_PACKET_VERSION: texts by strlen, numbers 4 bytes big-endian; what
     adding returns is not looked at (a packet that cannot grow fails at
     the send). Every block the packet held, passwords and message texts
     among them, is wiped when it is released.
   - Exchange sends the packet (ProcessRequest: time-out -2, other failure
     -1), reads the reply header (unreadable -1), maps the reply code
     through the result map (a code not in it -1, nothing more read), then
     reads exactly the header's count of reply attributes: those the reply
     map consumes fill the caller's fields, the rest are listed when the
     operation passes outCount and outList (count set to 0 and list to null
     first), else ignored. An unreadable attribute frees the list (count 0,
     list null) and gives -1; what was copied stays. The list is one new[]
     array sized by the count, but never larger than the reply's bytes can
     hold attributes; no entry appended: no array. */

/* A reply code and the operation's result for it. */
struct VqResultMapping {
    int replyCode;
    int result;
};
typedef std::initializer_list<VqResultMapping> VqResultMap;

class CVqRequest {
public:
    explicit CVqRequest(Vq_AgentApi_Handle_s* handle);
    CVqRequest(const CVqRequest&) = delete;
    CVqRequest& operator=(const CVqRequest&) = delete;

    /* The handle is pinned for this call. */
    bool HasHandle() const { return static_cast<bool>(m_pin); }
    /* The packet could be made. */
    bool Valid() const { return m_packet.IsValid(); }
    Vq_AgentApi_Handle_s& Handle() { return *m_handle; }

    /* A text attribute of strlen(text) bytes; nothing for a null text. */
    void Text(int id, const char* text);
    /* The same, but nothing also for an empty text. */
    void TextIfNotEmpty(int id, const char* text);
    /* A text held in a fixed array of the caller's, bounded by the array. */
    void Field(int id, const char* field, std::size_t size);
    void Number(int id, int32_t value);
    void Bytes(int id, const void* bytes, int length);

    /* 200: the context's agentName when a context is given and the name is
       not empty, else the handle's default agent name. */
    void AgentName(const Vq_AgentApi_ResourceContext_s* context);
    /* 217 server, 201 resource, 202 action, also when empty. */
    void Resource(const Vq_AgentApi_ResourceContext_s& context);
    /* 204 the realm's realmId. */
    void RealmId(const Vq_AgentApi_Realm_s& realm);
    /* What a request asks about when context and realm may be null: 200 as
       AgentName, then 217, 201, 202 when there is a context and 204 when
       there is a realm. */
    void AskedAbout(const Vq_AgentApi_ResourceContext_s* context, const Vq_AgentApi_Realm_s* realm);
    /* 205 sessionId and 209 sessionSpec, also when empty. */
    void Session(const Vq_AgentApi_Session_s& session);
    /* 212 credentialCode; 210, 211, 207, 222 each when not empty; 206 the
       blob when blobLength > 0. */
    void Credentials(const Vq_AgentApi_UserCredentials_s& credentials);
    /* The caller's attributes of this id, in array order, each as a text
       attribute carrying its value up to the NUL (a null value: empty).
       None when count is 0 or less or attributes is null. */
    void CallerAttributes(int id, long count, const Vq_AgentApi_Attribute_s* attributes);
    /* 134 the handle's profiling flag, "TRUE" or "FALSE". */
    void Profiling();
    /* The 20-byte header, written last: the handle's header version and
       the request code. What is added after it goes out too, uncounted. */
    void Header(int code);

    /* Sends and reads the reply (see above): the mapped result, or -1, -2. */
    int Exchange(VqResultMap results, const VqReplyMap& fields, long* outCount = nullptr,
                 Vq_AgentApi_Attribute_s** outList = nullptr);

    /* Exchange's first two steps, for operations that trace each failure
       or read the reply their own way: ProcessRequest (0, time-out -2,
       other failure -1); then the packet turned to reading and the reply
       header read into ReplyHeader() (false when it cannot be). */
    int Send();
    bool ReadReplyHeader();

    CVqAgentTliPacket& Packet() { return m_packet; }
    /* The reply header Exchange or ReadReplyHeader read; all zero before. */
    const VqAgentTli_Hdr_s& ReplyHeader() const { return m_reply; }

private:
    VqHandlePin m_pin;
    Vq_AgentApi_Handle_s* m_handle;
    CVqAgentTliPacket m_packet;
    VqAgentTli_Hdr_s m_reply;
};

/* An operation's list, empty at entry: count 0 and list null, each when
   given. */
inline void VqClearList(long* outCount, Vq_AgentApi_Attribute_s** outList)
{
    if (outCount)
        *outCount = 0;
    if (outList)
        *outList = nullptr;
}

/* The send step of every request: ProcessRequest's answer as 0, -1 or -2
   (time-out). A request that would not fit, sealed, into the maximum
   message size of an active cluster's servers fails with -1 before it is
   sent. */
int VqSendToServers(Vq_AgentApi_Handle_s& handle, CVqTliBuffer& buffer);
/* Whether length bytes fit every active cluster of the handle. */
bool VqRequestFitsServers(Vq_AgentApi_Handle_s& handle, long length);

/* Reads count reply attributes from packet (in read mode, behind the
   header) as Exchange does. 0, or -1 when one cannot be read. */
int VqReadReplyAttributes(CVqAgentTliPacket& packet, long count, const VqReplyMap& fields,
                          long* outCount, Vq_AgentApi_Attribute_s** outList);

/* Runs body(frame) inside the operation frame of component and name; the
   exit record carries its result. No exception leaves: one gives -1. */
template <typename Body>
int VqRunOperation(unsigned component, const char* name, const char* file, int line,
                   Body&& body) noexcept
{
    try {
        VqOperationFrame frame(component, name, file, line);
        int result = VQ_RESULT_FAILURE;
        try {
            result = body(frame);
        } catch (...) {
            result = VQ_RESULT_FAILURE;
        }
        return frame.Leave(result);
    } catch (...) {
        return VQ_RESULT_FAILURE;
    }
}

#define VQ_RUN_OPERATION(component, name, body)                                                    \
    VqRunOperation((component), (name), __FILE__, __LINE__, body)

#endif
