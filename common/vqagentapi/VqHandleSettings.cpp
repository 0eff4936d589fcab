/*
 * Changes two settings of a live handle, its default agent name and its profiling flag. Both
 * setters pin the handle first, so tear-down cannot free it while they write.
 */
#include <cstring>

#include "VqAgentAPI.h"
#include "VqAgentApiHelpers.h"
#include "VqCEdge.h"
#include "VqHandleRegistry.h"
#include "VqOperationFrame.h"

namespace {

int setDefaultAgentId(const char* name, Vq_AgentApi_Handle_s* handle)
{
    /* A handle that is not (or no longer) set up is never touched. */
    VqHandlePin pin(handle);
    if (!pin)
        return -3;
    if (!name)
        return -1;
    // The bounded scan never reads past the field's size in name. A text that leaves no room for
    // the terminator is refused, not shortened, and the old name stays.
    const size_t length = strnlen(name, sizeof handle->defaultAgentName);
    if (length >= sizeof handle->defaultAgentName)
        return -1;
    std::memcpy(handle->defaultAgentName, name, length + 1);
    return 0;
}

int setProfiling(Vq_AgentApi_Handle_s* handle, bool flag)
{
    VQ_OPERATION_FRAME(frame, VQ_TC_SET_PROFILING, "Vq_AgentApi_SetProfiling");
    VqHandlePin pin(handle);
    if (!pin)
        return frame.Leave(VqOperationFrame::kNoHandle, __LINE__);
    handle->profiling = flag;
    // Success is 1 here, whereas setDefaultAgentId reports it as 0.
    return frame.Leave(1, __LINE__);
}

} // namespace

int Vq_AgentApi_SetDefaultAgentId(const char* name, Vq_AgentApi_Handle_s* handle)
{
    return VqAtCEdge(-1, [&] { return setDefaultAgentId(name, handle); });
}

int Vq_AgentApi_SetProfiling(Vq_AgentApi_Handle_s* handle, bool flag)
{
    return VqAtCEdge(static_cast<int>(VqOperationFrame::kNoHandle),
                     [&] { return setProfiling(handle, flag); });
}
