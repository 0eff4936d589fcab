/*
 * Writes the trace records of a server handle: Open tests whether the server component is traced
 * under a name, and Write builds the record through a gated callback, adding the handle's state,
 * host, port and open count.
 */
#include "VqServerTrace.h"

#include "KivLock.h"
#include "VqServerHandle.h"
#include "VqTraceComponents.h"
#include "VqTraceRecord.h"

bool CVqServerTrace::Open(const char* name)
{
    VqTracing probe;
    return probe.BeginEx() && probe.LastComp(VQ_TC_SERVER, name);
}

void CVqServerTrace::Write(CVqServerHandle& server, const char* name, const char* file, int line,
                           const char* format, std::initializer_list<const char*> texts)
{
    VqTraceGated(VQ_TC_SERVER, name, file, line, [&](VqTracing& record) {
        VqSetMessage(record, format, texts);
        record.SetData(41, server.GetStateName());
        record.SetData(26, server.m_pHost ? server.m_pHost : "");
        record.SetData(27, server.m_Port);
        record.SetData(43, server.GetOpenCount());
    });
}
