#include "LumiqPrep.h"

#include "KivLock.h"
#include "VqFips140Mode.h"
#include "VqProcessLocks.h"
#include "lumiqex_ops.h"

// 0 not yet initialised, 1 initialised, 2 initialisation failed (sticky).
// Read on every crypto call without the lock, hence the atomic accesses.
int g_bLumiqInitedStatus = VQ_LUMIQ_NOT_INITED;

namespace {

int loadStatus()
{
    return __atomic_load_n(&g_bLumiqInitedStatus, __ATOMIC_ACQUIRE);
}

int statusResult(int status)
{
    return status == VQ_LUMIQ_INITED ? VQ_LUMIQ_READY : VQ_LUMIQ_FAILED_BEFORE;
}

}  // namespace

int Vq_LumiqPrep(void)
{
    int status = loadStatus();
    if (status != VQ_LUMIQ_NOT_INITED)
        return statusResult(status);

    try {
        KivAutoLock guard(lumiqInitLock);
        status = loadStatus();
        if (status != VQ_LUMIQ_NOT_INITED)
            return statusResult(status);

        // The companion library may replace a mode that was already settled.
        const int answer = CVqFips140Mode::AskSharedLib();
        if (answer != 0)
            CVqFips140Mode::SetMode(answer);

        // Settling the mode is the callers' job; without one nothing is done
        // and the next call tries again.
        if (__atomic_load_n(&CVqFips140Mode::c_fips140Mode, __ATOMIC_ACQUIRE) == FIPS140_UNSET)
            return VQ_LUMIQ_MODE_UNSET;

        const int fipsOnly = CVqFips140Mode::IsFipsOnly() ? LUMIQEX_LIB_FIPS_ONLY : LUMIQEX_LIB_NORMAL;
        if (lumiqex_lib_init_2(LUMIQEX_INTERFACE_VERSION, fipsOnly, nullptr) != 0) {
            lumiqex_error_clear(LUMIQEX_INTERFACE_VERSION);
            __atomic_store_n(&g_bLumiqInitedStatus, VQ_LUMIQ_INIT_FAILED, __ATOMIC_RELEASE);
            return VQ_LUMIQ_INIT_FAILED_NOW;
        }
        CVqFips140Mode::committedCryptoLib();
        __atomic_store_n(&g_bLumiqInitedStatus, VQ_LUMIQ_INITED, __ATOMIC_RELEASE);
        return VQ_LUMIQ_READY;
    } catch (...) {
        return VQ_LUMIQ_EXCEPTION;
    }
}

int Vq_ForceLumiqPrepFlag(int flag)
{
    const int next = flag != 0 ? VQ_LUMIQ_INITED : VQ_LUMIQ_INIT_FAILED;
    return __atomic_exchange_n(&g_bLumiqInitedStatus, next, __ATOMIC_ACQ_REL);
}
