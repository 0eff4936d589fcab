#ifndef VQ_CHANNEL_INIT_H
#define VQ_CHANNEL_INIT_H

/* The service table of the connection API: service names (compared
   ignoring case) to provider settings, read from "config/conapi.conf"
   under $DARV_PS_ROOT and then $DARV_WA_ROOT (the first entry of a name
   stays), or, when neither file loads, the four built-in local services. */

#include <map>

#include "VqChannelProvider.h"
#include "vq_export.h"

namespace DarvUtil {
class VqProperties;
}

class VQ_EXPORT VqChannelInit {
public:
    /* Names ignoring ASCII case. */
    struct VQ_EXPORT CharPtrValComp {
        bool operator()(const char* left, const char* right) const;
    };

    /* Reads the configuration files now. */
    explicit VqChannelInit(unsigned headerLength);
    ~VqChannelInit();
    VqChannelInit(const VqChannelInit&) = delete;
    VqChannelInit& operator=(const VqChannelInit&) = delete;

    /* The settings of a service, or null (also for a null name). */
    const vqconspi::VqChannelProviderConf* getProviderConf(const char* name) const;
    /* The provider kind of a service, -1 when unknown. */
    int getProviderId(const char* name) const;

    /* The process's table, built on first use and kept for the life of the
       process. */
    static VqChannelInit& process();

private:
    bool loadRoot(const char* variable, bool& anyRoot);
    void addServices(const DarvUtil::VqProperties& file);
    void addBuiltIns();
    bool add(const char* name, vqconspi::VqChannelProviderConf* conf);

    unsigned headerLength;
    std::map<char*, vqconspi::VqChannelProviderConf*, CharPtrValComp> providers;
};

#endif
