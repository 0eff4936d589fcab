/*
 * Keeps at most one registered component for the process and hands a polling host the XML that
 * describes it. Registration stores a record whose address serves as the handle; each poll joins
 * the registration text, any queued text and, while the component is registered, fresh data from
 * its callback. Unregistering only marks the record and queues the closing text, and the next
 * successful poll delivers that and frees the record. The shared state is guarded by the registry
 * lock, which stays held while component callbacks run.
 */
#include "VqMonApi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "VqConApiTrace.h"
#include "VqMonApiLocalAddress.h"
#include "VqMonApiTrace.h"
#include "VqMonApiXml.h"
#include "VqPortable.h"

namespace {

/* The registered component (the handle the host and the poller see). */
struct RegisteredComponent {
    Vq_MonApi_Component_s component; /* path, attributes and callbacks: own copies */
    char registeredXml[1024];
    char* pending; /* queued for the next poll, or null */
    // False once unregistered, while the record waits for its last poll.
    bool registered;
};

/* Process-wide state, only touched under the registry lock. */
RegisteredComponent* pstructCompHandle = nullptr;
// Empty until the first registration looks the address up; later ones reuse it.
char szLocalIpAddress[VQ_MONAPI_ADDRESS_SIZE] = "";
bool isContainer = false;
char hostname[256] = "";
bool isAPIInitialized = false;
/* Set while a component callback runs (the registry lock is held then, so
   only the calling thread can see it): a callback that registers,
   unregisters or polls would release the record in use. */
bool inComponentCallback = false;

/* Product markers; the one with the comma is expanded in the data of a
   component running in a container. Constant, so they exist from load. */
const char componentName[] = "Product=Velomar";
const char compareString[] = "Product=Velomar,";

// Accepts null and half-built records, because free ignores null pointers. The const casts are
// sound since these members were allocated by newRecord and belong to the record.
void releaseRecord(RegisteredComponent* record)
{
    if (!record)
        return;
    std::free(const_cast<char*>(record->component.path));
    std::free(const_cast<char*>(record->component.attributes));
    std::free(const_cast<Vq_MonApi_Callbacks_s*>(record->component.callbacks));
    std::free(record->pending);
    std::free(record);
}

/* Copies of the component's path, attributes and callbacks; null when
   memory runs out. */
RegisteredComponent* newRecord(const Vq_MonApi_Component_s& component)
{
    // Zeroed memory leaves members not yet filled as null, which lets releaseRecord clean up after
    // a failure at any step below. The path must not be null; attributes and callbacks may be, and
    // then stay null in the record.
    auto* record = static_cast<RegisteredComponent*>(std::calloc(1, sizeof(RegisteredComponent)));
    if (!record)
        return nullptr;
    bool complete = true;
    record->component.path = strdup(component.path);
    complete = complete && record->component.path;
    if (component.attributes) {
        record->component.attributes = strdup(component.attributes);
        complete = complete && record->component.attributes;
    }
    if (component.callbacks) {
        auto* callbacks =
            static_cast<Vq_MonApi_Callbacks_s*>(std::malloc(sizeof(Vq_MonApi_Callbacks_s)));
        // The table of function pointers is copied, so the caller's structure may go away after
        // registration; the functions themselves must stay callable.
        if (callbacks)
            *callbacks = *component.callbacks;
        record->component.callbacks = callbacks;
        complete = complete && callbacks;
    }
    if (!complete) {
        releaseRecord(record);
        return nullptr;
    }
    return record;
}

/* One text from the component's getData, handed back to its freeData when
   this goes out of scope (still under the registry lock). */
class ComponentData {
public:
    explicit ComponentData(const RegisteredComponent& record)
        : m_callbacks(record.component.callbacks), m_text(nullptr)
    {
        if (m_callbacks && m_callbacks->getData) {
            inComponentCallback = true;
            m_text = m_callbacks->getData(0);
            inComponentCallback = false;
        }
    }
    ~ComponentData()
    {
        // A text exists only if m_callbacks was set, so the pointer needs no test of its own here.
        if (m_text && m_callbacks->freeData) {
            inComponentCallback = true;
            m_callbacks->freeData(m_text);
            inComponentCallback = false;
        }
    }
    // A copy would hand the same text to freeData twice.
    ComponentData(const ComponentData&) = delete;
    ComponentData& operator=(const ComponentData&) = delete;

    const char* text() const { return m_text; }

private:
    // Points into the record, which therefore has to outlive this object.
    const Vq_MonApi_Callbacks_s* m_callbacks;
    char* m_text;
};

/* Every "Product=Velomar," becomes "Product=Velomar [host],". */
std::string expandContainerMarkers(const std::string& data)
{
    // The search continues behind each marker in the input, so inserted text is not scanned again.
    // The marker has 16 characters: found at position 4, it makes the loop copy characters 0 to 3,
    // append the expanded form and go on from position 20. Data without a marker comes back
    // unchanged.
    const std::string marker = compareString;
    const std::string expanded = std::string(componentName) + " [" + hostname + "],";
    std::string out;
    size_t from = 0;
    for (size_t at; (at = data.find(marker, from)) != std::string::npos; from = at + marker.size())
        out.append(data, from, at - from).append(expanded);
    return out.append(data, from, std::string::npos);
}

bool doesHandleExist(void* handle)
{
    // The handle is only compared, not dereferenced, so a stale or foreign pointer can be tested.
    // Null is excluded separately because pstructCompHandle is null when nothing is registered.
    return handle && handle == pstructCompHandle;
}

bool isValidHandle(void* handle)
{
    // Stricter than doesHandleExist: a component already unregistered but not yet polled for the
    // last time exists but is not valid.
    return doesHandleExist(handle) && pstructCompHandle->registered;
}

// The tests read the shared record and expect the lock to be held, so calls from outside go
// through here.
bool testUnderLock(bool (*test)(void*), void* handle)
{
    try {
        Vq_MonApi_AutoLock hold;
        return test(handle);
    } catch (...) {
        return false;
    }
}

/* The registry sends nothing itself: a text to send is only traced as not
   sent; always 0. */
int traceUnsentText(void* handle, const char* text, const char* validWords,
                    const char* invalidWords)
{
    try {
        Vq_MonApi_AutoLock hold;
        VqMonApiTrace(VQ_MONAPI_TR_ERROR,
                      isValidHandle(handle) && text ? validWords : invalidWords);
    } catch (...) {
    }
    return 0;
}

} // namespace

KivLock* Vq_MonApi_AutoLock::getCS()
{
    // Allocated once and not deleted, so the lock remains usable while static objects are
    // destroyed at process exit.
    static KivLock* cs = new KivLock;
    return cs;
}

bool Vq_MonApi_Init(const Vq_MonApi_Init_s* init, Vq_MonApi_Info_s* info)
{
    try {
        Vq_MonApi_AutoLock hold;
        // Once initialized, further calls succeed without reading init or filling info.
        if (isAPIInitialized)
            return true;
        if (!init || !info || init->version < 0x100)
            return false;
        info->apiVersion = 0x100;
        info->spiVersion = 0x100;
        // Failed tracing is reported through the caller's error callback, if there is one, but
        // does not make initialization fail.
        if (!TR_Init(&init->trace) && init->trace.error)
            init->trace.error("MonAPI: couldn't initialize tracing.");
        isAPIInitialized = true;
        return true;
    } catch (...) {
        return false;
    }
}

void Vq_MonApi_Release()
{
    try {
        Vq_MonApi_AutoLock hold;
        // Only the flag is cleared; a registered component and its handle stay as they are.
        isAPIInitialized = false;
    } catch (...) {
    }
}

bool Vq_MonApi_RegisterComponent(void** handle, const Vq_MonApi_Component_s* component)
{
    try {
        Vq_MonApi_AutoLock hold;
        if (!handle || !component || !component->path || inComponentCallback) {
            VqMonApiTrace(VQ_MONAPI_TR_ERROR, "Cannot register component, invalid parameters.");
            return false;
        }
        VqMonApiTrace(VQ_MONAPI_TR_INFO, "Registering component %s...", component->path);
        if (szLocalIpAddress[0] == '\0' && !Vq_MonApi_GetLocalIpAddress(szLocalIpAddress)) {
            VqMonApiTrace(VQ_MONAPI_TR_ERROR, "Couldn't get local IP address.");
            return false;
        }
        // Built before the current record is touched, so running out of memory here leaves the
        // earlier registration in place.
        RegisteredComponent* record = newRecord(*component);
        if (!record)
            return false;
        const std::string xml = VqMonApiRegistrationXml(szLocalIpAddress, record->component.path);
        // One byte is reserved for the terminator: a text of 1500 bytes is cut to 1023, with the
        // zero at index 1023.
        const size_t kept = std::min(xml.size(), sizeof record->registeredXml - 1);
        std::memcpy(record->registeredXml, xml.data(), kept);
        record->registeredXml[kept] = '\0';
        record->registered = true;
        /* The record replaced is unreachable from now on: its handle no
           longer compares equal, so nothing could ever release it. */
        releaseRecord(pstructCompHandle);
        // The component registered before loses its handle here, along with any text still queued
        // for it.
        pstructCompHandle = record;
        *handle = record;
        if (CVqGetEnv("CONTAINER_LABEL").c_str()) {
            isContainer = true;
            if (VqGetHostName(hostname, sizeof hostname) != 0)
                hostname[0] = '\0';
            // Guarantees a terminated string even when the name fills the whole buffer.
            hostname[sizeof hostname - 1] = '\0';
        }
        return true;
    } catch (...) {
        return false;
    }
}

void Vq_MonApi_UnRegisterComponent(void* handle)
{
    try {
        Vq_MonApi_AutoLock hold;
        VqMonApiTrace(VQ_MONAPI_TR_INFO, "UnRegistering component...");
        if (!isValidHandle(handle) || inComponentCallback) {
            VqMonApiTrace(VQ_MONAPI_TR_ERROR, "Cannot unregister component, invalid handle.");
            return;
        }
        RegisteredComponent* record = pstructCompHandle;
        // From here on a second unregistration is refused, while a poll still accepts the handle.
        record->registered = false;
        const ComponentData data(*record);
        // The order matters to the reader of the poll: text queued earlier, then the component's
        // last data, then the unregistration.
        std::string queued = record->pending ? record->pending : "";
        if (data.text())
            queued += VqMonApiDataXml(szLocalIpAddress, record->component.path,
                                      record->component.attributes, data.text());
        queued += VqMonApiUnRegistrationXml(szLocalIpAddress, record->component.path);
        char* text = strdup(queued.c_str());
        if (!text)
            return; /* the earlier queued text stays */
        std::free(record->pending);
        record->pending = text;
    } catch (...) {
    }
}

// On success the caller owns the returned text and gives it back through Vq_MonApi_FreeBuffer.
// Where it returns false, the caller's pointer is left untouched.
bool Vq_MonApi_GetOperationalData(void* handle, char** text)
{
    try {
        Vq_MonApi_AutoLock hold;
        // Tests for existence, not validity, because an unregistered component still has its
        // closing text to deliver.
        if (!doesHandleExist(handle) || inComponentCallback) {
            VqMonApiTrace(VQ_MONAPI_TR_ERROR,
                          "Cannot get operational data, the handle is invalid.");
            return false;
        }
        if (!text)
            return false;
        RegisteredComponent* record = pstructCompHandle;
        VqMonApiTrace(VQ_MONAPI_TR_INFO, "Getting operational data from %s...",
                      record->component.path);
        std::string poll = record->registeredXml;
        if (record->pending)
            poll += record->pending;
        // An unregistered component's callbacks are not called again; its last data is already in
        // the queued text.
        if (record->registered) {
            const ComponentData data(*record);
            if (data.text()) {
                std::string copy = data.text();
                if (isContainer)
                    copy = expandContainerMarkers(copy);
                VqMonApiTrace(VQ_MONAPI_TR_WARNING, "Returned data, %s", copy.c_str());
                poll += VqMonApiDataXml(szLocalIpAddress, record->component.path,
                                        record->component.attributes, copy.c_str());
            } else {
                VqMonApiTrace(VQ_MONAPI_TR_WARNING, "NULL operation data returned.");
            }
        }
        // Copied before the queue is emptied, so if memory runs out the queued text remains for
        // the next poll.
        char* result = strdup(poll.c_str());
        if (!result)
            return false;
        std::free(record->pending);
        record->pending = nullptr;
        // That was the final poll. The handle stops existing, and another poll with it returns
        // false.
        if (!record->registered) {
            pstructCompHandle = nullptr;
            releaseRecord(record);
        }
        *text = result;
        VqMonApiTrace(VQ_MONAPI_TR_INFO, "Returning operational data, %s", result);
        return true;
    } catch (...) {
        return false;
    }
}

// The result is 1 in every case, even with nothing registered or no memory, and then the outputs
// are not written. Callers have to set count beforehand to tell the difference. A component
// awaiting its last poll is listed too.
int Vq_MonApi_GetRegisteredComponents(void*** handles, int* count)
{
    try {
        Vq_MonApi_AutoLock hold;
        VqMonApiTrace(VQ_MONAPI_TR_INFO, "Getting registered components...");
        if (pstructCompHandle && handles && count) {
            void** array = static_cast<void**>(std::malloc(sizeof(void*)));
            if (array) {
                array[0] = pstructCompHandle;
                *handles = array;
                *count = 1;
            }
        }
    } catch (...) {
    }
    return 1;
}

// Meant for the texts and handle arrays returned above, which come from strdup and malloc. The
// handle plays no part, and a null buffer is accepted.
void Vq_MonApi_FreeBuffer(void* /*handle*/, void* buffer)
{
    VqMonApiTrace(VQ_MONAPI_TR_INFO, "Freeing buffer...");
    std::free(buffer);
}

int Vq_MonApi_SendEvent(void* handle, const char* event)
{
    return traceUnsentText(handle, event, "Cannot send event, the method is no implemented.",
                           "Cannot send event, the handle or the event is invalid.");
}

int Vq_MonApi_SendOperationalData(void* handle, const char* data)
{
    return traceUnsentText(handle, data,
                           "Cannot send operational data, the method is no implemented.",
                           "Cannot send operational data, the handle or the data is invalid.");
}

bool Vq_MonApi_DoesHandleExist(void* handle)
{
    return testUnderLock(doesHandleExist, handle);
}

// The answer holds only for the moment of the call, since the lock is released before returning.
bool Vq_MonApi_IsValidHandle(void* handle)
{
    return testUnderLock(isValidHandle, handle);
}
