#include <ctime>

#include "VqAgentKey.h"
#include "VqAgentManagement.h"
#include "VqAgentTliIO.h"
#include "VqDecimalText.h"
#include "VqKeyUpdate.h"
#include "VqMonitoringText.h"
#include "VqRequest.h"

namespace {

// The host's time zone in whole hours west of UTC, as the C library last
// set it.
long timeZoneHours()
{
    return static_cast<long>(timezone / 3600);
}

} // namespace

int Vq_AgentApi_DoManagement(Vq_AgentApi_Handle_s* handle, Vq_AgentApi_ManagementCommand_s* command,
                             long* outCount, Vq_AgentApi_Attribute_s** outList)
{
    return VQ_RUN_OPERATION(VQ_TC_MANAGEMENT, "Vq_AgentApi_DoManagement", [&](VqOperationFrame&) {
        VqClearList(outCount, outList);
        CVqRequest request(handle);
        if (!request.HasHandle())
            return VQ_RESULT_NO_HANDLE;
        if (command == nullptr || outCount == nullptr || outList == nullptr || !request.Valid())
            return VQ_RESULT_FAILURE;
        Vq_AgentApi_Handle_s& h = request.Handle();

        request.Field(VQ_ATTR_AGENT_GUID, h.guid, sizeof h.guid);
        /* The host may send management requests from several threads. */
        const long before = __atomic_load_n(&h.managementValue, __ATOMIC_RELAXED);
        request.Text(VQ_ATTR_MANAGEMENT_VALUE, VqDecimalText(before).c_str());
        request.Text(VQ_ATTR_HOST_TIME, VqDecimalText(static_cast<long>(time(nullptr))).c_str());
        request.Text(VQ_ATTR_TIME_ZONE, VqDecimalText(timeZoneHours()).c_str());
        request.Text(VQ_ATTR_CIPHER_STRENGTH,
                     VqDecimalText(VqAgentTli_GetCipherStrength()).c_str());
        request.Text(VQ_ATTR_MANAGEMENT_COMMAND, VqDecimalText(command->code).c_str());
        request.Field(VQ_ATTR_MANAGEMENT_DATA, command->data, sizeof command->data);
        char monitoring[kMonitoringTextSize];
        VqGatherMonitoringText(monitoring);
        request.TextIfNotEmpty(VQ_ATTR_MONITORING_TEXT, monitoring);
        request.Profiling();
        request.Header(VQ_REQ_MANAGEMENT);

        long managementValue = before;
        const int result =
            request.Exchange({{VQ_REPLY_ACCEPT, 1}, {VQ_REPLY_REJECT, 2}},
                             VqReplyMap()
                                 .Text(VQ_ATTR_MANAGEMENT_DATA, command->data, sizeof command->data)
                                 .Decimal(VQ_ATTR_MANAGEMENT_VALUE, &managementValue),
                             outCount, outList);
        /* Only a value the reply changed is stored: writing back the one read
           at the start would undo what a reply to another thread set meanwhile. */
        if (managementValue != before)
            __atomic_store_n(&h.managementValue, managementValue, __ATOMIC_RELAXED);
        if (result == 1) {
            if (*outCount != 0)
                (void)ReadKeys(&h, *outCount, *outList);
            else
                h.keys->SetLastKeyUpdateTime();
        }
        return result;
    });
}
