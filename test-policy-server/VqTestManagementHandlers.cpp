#include "VqTestModelHandlers.h"

/* Management (7): the model's management part answers and records it. */
VqTestReply VqTestAnswerManagement(CVqTestPolicyModel& model, const VqTestRequest& request)
{
    return model.Management().Answer(request);
}
