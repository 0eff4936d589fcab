#include "VqProtocol.h"
#include "VqTestModelHandlers.h"

/* Management (7): the agent-instance report (command "4") goes to the
   agent services; every other command to the model's management part,
   which answers and records it. */
VqTestReply VqTestAnswerManagement(CVqTestPolicyModel& model, const VqTestRequest& request)
{
    if (VqTestRequestText(request, VQ_ATTR_MANAGEMENT_COMMAND) == VQ_MGMT_COMMAND_INSTANCE_REPORT)
        return model.Services().AnswerReport(request);
    return model.Management().Answer(request);
}
