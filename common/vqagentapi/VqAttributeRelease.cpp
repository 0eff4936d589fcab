/*
 * Releases attribute lists and server arrays with delete[], so they must come from new[]; each
 * value goes before the list that holds its pointer.
 */
#include "VqAgentAPI.h"
#include "VqAgentApiHelpers.h"
#include "VqOperationFrame.h"

void Vq_AgentApi_FreeAttributes(long count, Vq_AgentApi_Attribute_s* list)
{
    VqOperationFrame::EntryOnly(VQ_TC_FREE_ATTRIBUTES, "Vq_AgentApi_FreeAttributes", __FILE__,
                                __LINE__);
    if (!list)
        return;
    for (long i = 0; i < count; ++i)
        delete[] list[i].value;
    delete[] list;
}

void Vq_AgentApi_FreeServers(Vq_AgentApi_Server_s* servers)
{
    delete[] servers;
}
