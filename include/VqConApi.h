#ifndef VQ_CON_API_H
#define VQ_CON_API_H

/* The connection API: local services exchange standalone messages and
   transactions (a request the sender waits for, with a time-out, and its
   response) over named channels. Channels are neither authenticated nor
   encrypted: they are meant for services on the same host. */

#include "vq_export.h"

class KivLock;

/* The two trace callbacks handed to the API: information lines, and error
   and warning lines. Either may be null. */
typedef struct TR_Init_s {
    void (*info)(const char* text);
    void (*error)(const char* text);
} TR_Init_s;

typedef struct Vq_ConApi_Init_s {
    int version; /* at least 0x100 */
    TR_Init_s trace;
} Vq_ConApi_Init_s;

typedef struct Vq_ConApi_Info_s {
    unsigned int apiVersion;
    unsigned int spiVersion;
} Vq_ConApi_Info_s;

typedef struct Vq_ConApi_Error_s {
    int code; /* 0 or one of the codes below */
} Vq_ConApi_Error_s;

typedef struct Vq_ConApi_Message_s {
    char* data;
    unsigned int length;
} Vq_ConApi_Message_s;

typedef struct Vq_ConApi_Transaction_s {
    Vq_ConApi_Message_s* message;
    int timeoutMs; /* 0 waits without limit */
} Vq_ConApi_Transaction_s;

typedef struct Vq_ConApi_TransactionResponse_s {
    Vq_ConApi_Message_s* message;
    bool isError;
} Vq_ConApi_TransactionResponse_s;

/* Called on the channel's receiving thread with no channel lock held; each
   may be null. The records handed over belong to the callee
   (Vq_ConApi_FreeMessage, Vq_ConApi_FreeTransaction). */
typedef struct Vq_ConApi_MessageReceiver_s {
    void (*fMessageReceived)(void* channelHandle, Vq_ConApi_Message_s* message);
    void (*fTransactionReceived)(void* channelHandle, unsigned int transactionId,
                                 Vq_ConApi_Transaction_s* transaction);
    void (*fChannelClosed)(void* channelHandle, int reason);
} Vq_ConApi_MessageReceiver_s;

/* Codes in Vq_ConApi_Error_s and from channel operations. */
enum {
    VQ_CONAPI_OK = 0,
    VQ_CONAPI_NO_CONFIG = -1,       /* no configuration for the named service */
    VQ_CONAPI_NO_PROVIDER = -4,     /* the channel's provider could not be set up */
    VQ_CONAPI_CLOSED = -5,          /* the channel is closed; also fChannelClosed's reason */
    VQ_CONAPI_TIMEOUT = -6,         /* the transaction timed out */
    VQ_CONAPI_FAILED = -8,          /* send failed, cancelled, null or completed
                                       transaction, invalid handle */
    VQ_CONAPI_NOT_INITIALIZED = -9, /* the channel is not initialised */
    VQ_CONAPI_NULL_RECORD = -10,    /* Vq_ConApi_Init: null record */
    VQ_CONAPI_BAD_VERSION = -11,    /* Vq_ConApi_Init: version below 0x100 */
};

/* Starts the API (counted): true with *error 0. The first start needs a
   record of version 0x100 or above (else false with -10 or -11), fills info
   with 0x100 twice and starts tracing with the record's callbacks. */
VQ_EXPORT bool Vq_ConApi_Init(const Vq_ConApi_Init_s* init, Vq_ConApi_Info_s* info, int* error);
/* Gives back one start. */
VQ_EXPORT void Vq_ConApi_Release();

/* Opens a channel to a service named in "config/conapi.conf"; true with
 *handle set, else false with the code (*handle untouched). */
VQ_EXPORT bool Vq_ConApi_CreateChannel(void** handle, const char* service,
                                       const Vq_ConApi_MessageReceiver_s* receiver,
                                       Vq_ConApi_Error_s* error);
/* Closes the channel: waiting transactions end with -8; the handle is
   invalid afterwards. May be called from the channel's own callbacks. */
VQ_EXPORT void Vq_ConApi_CloseChannel(void* handle);
VQ_EXPORT bool Vq_ConApi_SendMessage(const void* handle, const Vq_ConApi_Message_s* message,
                                     Vq_ConApi_Error_s* error);
/* Sends a request and waits for its response: a new response record
   (Vq_ConApi_FreeTransactionResponse), or null with the code. */
VQ_EXPORT Vq_ConApi_TransactionResponse_s*
Vq_ConApi_ExecuteTransaction(const void* handle, const Vq_ConApi_Transaction_s* transaction,
                             Vq_ConApi_Error_s* error);
/* Answers a received request under its transaction id. */
VQ_EXPORT bool Vq_ConApi_SendTransactionResponse(const void* handle, int transactionId,
                                                 const Vq_ConApi_TransactionResponse_s* response,
                                                 Vq_ConApi_Error_s* error);
/* Receivers are fixed when a channel is created: these change nothing.
   Register is true when the handle is valid and error->code already holds 0. */
VQ_EXPORT bool Vq_ConApi_RegisterMessageReceiver(const void* handle,
                                                 const Vq_ConApi_MessageReceiver_s* receiver,
                                                 Vq_ConApi_Error_s* error);
VQ_EXPORT void Vq_ConApi_UnregisterMessageReceiver(const void* handle);

/* Free a record the API handed out, with its message and data (null
   ignored; the handle is not used). */
VQ_EXPORT void Vq_ConApi_FreeMessage(const void* handle, Vq_ConApi_Message_s* message);
VQ_EXPORT void Vq_ConApi_FreeTransaction(const void* handle, Vq_ConApi_Transaction_s* transaction);
VQ_EXPORT void Vq_ConApi_FreeTransactionResponse(const void* handle,
                                                 Vq_ConApi_TransactionResponse_s* response);

/* Whether handle is an open channel's handle; never reads a stale one. */
VQ_EXPORT bool VQ_CONAPI_IsValidChannelHandle(const void* handle);
/* The start-up lock. */
VQ_EXPORT KivLock* Vq_ConApi_GetCsINIT();

#endif
