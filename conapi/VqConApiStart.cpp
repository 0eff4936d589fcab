/*
 * Guards a process-wide start count with one lock, which both the start and release functions hold
 * throughout.
 */
#include "VqConApi.h"

#include <mutex>

namespace {

/* Successful starts not yet released. */
std::mutex& startLock()
{
    // Never deleted, so the lock stays usable while static objects are being destroyed.
    static std::mutex* lock = new std::mutex;
    return *lock;
}
int g_startCount = 0;

} // namespace

bool Vq_ConApi_Init(const Vq_ConApi_Init_s* init, Vq_ConApi_Info_s* info, int* error)
{
    std::lock_guard<std::mutex> hold(startLock());
    int code = VQ_CONAPI_NO_PROVIDER;
    // The order matters: init is tested for null before its version is read. Version 0xFF gives
    // VQ_CONAPI_BAD_VERSION, while 0x100 leaves the code as initialised.
    if (g_startCount > 0)
        code = VQ_CONAPI_OK;
    else if (!init)
        code = VQ_CONAPI_NULL_RECORD;
    else if (init->version < 0x100)
        code = VQ_CONAPI_BAD_VERSION;
    /* No transport carries channels yet, so nothing can start. */
    if (error)
        *error = code;
    if (code != VQ_CONAPI_OK)
        return false;
    if (info) {
        info->apiVersion = 0x100;
        info->spiVersion = 0x100;
    }
    ++g_startCount;
    return true;
}

void Vq_ConApi_Release()
{
    std::lock_guard<std::mutex> hold(startLock());
    if (g_startCount > 0)
        --g_startCount;
}
