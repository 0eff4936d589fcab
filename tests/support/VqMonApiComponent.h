#ifndef VQ_TEST_MON_API_COMPONENT_H
#define VQ_TEST_MON_API_COMPONENT_H

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "VqMonApi.h"

/* A monitored component for tests: getData hands out heap copies of the
   current data text (or null), freeData takes them back; both are counted. */
class VqTestComponent {
public:
    static void SetData(const char* text)
    {
        std::lock_guard<std::mutex> hold(Lock());
        Data() = text ? text : "";
        HasData() = text != nullptr;
    }
    static int Handed() { return HandedCount().load(); }
    static int Returned() { return ReturnedCount().load(); }
    static const Vq_MonApi_Callbacks_s* Callbacks()
    {
        static const Vq_MonApi_Callbacks_s callbacks = {nullptr, &GetData, &FreeData};
        return &callbacks;
    }
    static Vq_MonApi_Component_s Component(const char* path, const char* attributes = nullptr)
    {
        return Vq_MonApi_Component_s{path, attributes, Callbacks()};
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::string& Data()
    {
        static std::string data;
        return data;
    }
    static bool& HasData()
    {
        static bool has = false;
        return has;
    }
    static std::atomic<int>& HandedCount()
    {
        static std::atomic<int> count{0};
        return count;
    }
    static std::atomic<int>& ReturnedCount()
    {
        static std::atomic<int> count{0};
        return count;
    }
    static char* GetData(int which)
    {
        if (which != 0)
            std::abort();
        std::lock_guard<std::mutex> hold(Lock());
        if (!HasData())
            return nullptr;
        ++HandedCount();
        return strdup(Data().c_str());
    }
    static void FreeData(char* text)
    {
        ++ReturnedCount();
        std::free(text);
    }
};

/* One poll as a string; "<failed>" when the registry refuses it. */
inline std::string VqPoll(void* handle)
{
    char* text = nullptr;
    if (!Vq_MonApi_GetOperationalData(handle, &text))
        return "<failed>";
    std::string out = text;
    Vq_MonApi_FreeBuffer(handle, text);
    return out;
}

/* The host id the registry reports. */
inline std::string VqLocalHostId()
{
    char address[100] = "";
    return Vq_MonApi_GetLocalIpAddress(address) ? address : "<none>";
}

#endif
