#ifndef VQ_MON_API_H
#define VQ_MON_API_H

/* The monitoring registry: the host registers one monitored component and
   whoever polls (the management request) receives XML texts that announce
   the component, carry the operational data its callback supplies and, once
   it is unregistered, its last data and its unregistration. Every operation
   holds the registry's recursive lock, also while the component's callbacks
   run. */

#include "KivLock.h"
#include "VqConApi.h"
#include "vq_export.h"

typedef struct Vq_MonApi_Init_s {
    int version; /* at least 0x100 */
    TR_Init_s trace;
} Vq_MonApi_Init_s;

typedef struct Vq_MonApi_Info_s {
    unsigned int apiVersion; /* 0x100 */
    unsigned int spiVersion; /* 0x100 */
} Vq_MonApi_Info_s;

/* The component's callbacks. getData is called with 0 and returns a text
   owned by the component, or null; every non-null text is handed back to
   freeData once it has been used. */
typedef struct Vq_MonApi_Callbacks_s {
    void* reserved; /* copied, never used */
    char* (*getData)(int);
    void (*freeData)(char*);
} Vq_MonApi_Callbacks_s;

/* Copied at registration. */
typedef struct Vq_MonApi_Component_s {
    const char* path;       /* reported as CompPath */
    const char* attributes; /* XML attributes of the component element; null: none */
    const Vq_MonApi_Callbacks_s* callbacks;
} Vq_MonApi_Component_s;

/* Holds the registry lock for a scope. */
class Vq_MonApi_AutoLock {
public:
    Vq_MonApi_AutoLock() { getCS()->Lock(); }
    ~Vq_MonApi_AutoLock() { getCS()->Unlock(); }
    Vq_MonApi_AutoLock(const Vq_MonApi_AutoLock&) = delete;
    Vq_MonApi_AutoLock& operator=(const Vq_MonApi_AutoLock&) = delete;

    /* The registry lock, created on first use and kept for the process. */
    VQ_EXPORT static KivLock* getCS();
};

/* True when initialised (again); starts tracing (MONAPI category). False for
   a null record or a version below 0x100. */
VQ_EXPORT bool Vq_MonApi_Init(const Vq_MonApi_Init_s* init, Vq_MonApi_Info_s* info);
VQ_EXPORT void Vq_MonApi_Release();

/* Registers the component in place of any earlier one; *handle receives its
   handle. False for a null component or path, or when the local address
   cannot be found. */
VQ_EXPORT bool Vq_MonApi_RegisterComponent(void** handle, const Vq_MonApi_Component_s* component);
/* Queues the component's last data and its unregistration for the next
   poll, which then releases the handle. */
VQ_EXPORT void Vq_MonApi_UnRegisterComponent(void* handle);
/* *text receives a new text (release with Vq_MonApi_FreeBuffer): the
   registration element, any queued text, then the current data. False for
   a handle that does not exist (any more). */
VQ_EXPORT bool Vq_MonApi_GetOperationalData(void* handle, char** text);
/* Always 1. With a component, *handles receives a malloc'd array holding
   its handle (release with free) and *count 1; else both stay untouched. */
VQ_EXPORT int Vq_MonApi_GetRegisteredComponents(void*** handles, int* count);
/* Releases a text returned by the registry; the handle is ignored. */
VQ_EXPORT void Vq_MonApi_FreeBuffer(void* handle, void* buffer);
/* Not implemented: only traced; always 0. */
VQ_EXPORT int Vq_MonApi_SendEvent(void* handle, const char* event);
VQ_EXPORT int Vq_MonApi_SendOperationalData(void* handle, const char* data);
/* The handle is the component's, registered or awaiting its last poll. */
VQ_EXPORT bool Vq_MonApi_DoesHandleExist(void* handle);
/* The handle is the component's and it is still registered. */
VQ_EXPORT bool Vq_MonApi_IsValidHandle(void* handle);
/* The first address of this host's name that is not loop-back or
   link-local (else the last one) in numeric form, into out (100 bytes). */
VQ_EXPORT bool Vq_MonApi_GetLocalIpAddress(char* out);

#endif
