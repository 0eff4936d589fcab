#ifndef MANAGEMENT_TESTING_H
#define MANAGEMENT_TESTING_H

#include <atomic>
#include <cstring>
#include <string>

#include "VqAgentKey.h"
#include "VqAgentKeyClock.h"
#include "VqAgentManagement.h"
#include "VqRequestTesting.h"

/* A clock for the agent keys' staleness that the test moves by hand. */
inline std::atomic<int64_t>& TestClockMs()
{
    static std::atomic<int64_t> now{1000000};
    return now;
}

inline int64_t TestClock()
{
    return TestClockMs().load();
}

inline void AdvanceSeconds(int seconds)
{
    TestClockMs() += static_cast<int64_t>(seconds) * 1000;
}

/* Request tests with the key clock under the test's hand. */
class VqManagementTest : public VqRequestTest {
protected:
    void SetUp() override
    {
        VqAgentKeySetClock(&TestClock);
        VqRequestTest::SetUp();
    }
    void TearDown() override
    {
        VqRequestTest::TearDown();
        VqAgentKeySetClock(nullptr);
    }

    CVqTestManagementModel& Management() { return Server().Policy().Model().Management(); }

    /* The management requests the server decoded. */
    std::vector<VqTestRequest> ManagementRequests()
    {
        std::vector<VqTestRequest> out;
        for (const VqTestRequest& r : Requests())
            if (r.code == VQ_REQ_MANAGEMENT)
                out.push_back(r);
        return out;
    }
};

inline Vq_AgentApi_ManagementCommand_s Command(long code, const char* data)
{
    Vq_AgentApi_ManagementCommand_s command;
    std::memset(&command, 0, sizeof command);
    command.code = code;
    std::strncpy(command.data, data, sizeof command.data - 1);
    return command;
}

#endif
