// Single sign-on tokens in a FIPS mode that writes the AES agent-key form
// (the process's mode comes from the environment): made by one handle,
// decoded and updated by another.

#include <gtest/gtest.h>

#include "SSOTokenTesting.h"
#include "VqFips140Mode.h"

namespace {

class SSOTokenMode : public VqRequestTest {
protected:
    void SetUp() override
    {
        VqRequestTest::SetUp();
        if (!HasFatalFailure())
            Server().Policy().Model().Management().Enable();
    }
};

} // namespace

TEST_F(SSOTokenMode, OneHandlesTokenDecodesOnAnother)
{
    ASSERT_TRUE(CVqFips140Mode::WantsFips());
    TokenAttributes attrs;
    attrs.Add(210, "alice").Add(218, "cn=alice");
    const MadeToken made = MakeToken(Handle(), TokenSession(), attrs);
    ASSERT_EQ(made.result, 0);

    VqAgentInitRecord record;
    record.Add(VqAgentServer(Port()));
    Vq_AgentApi_Handle_s* other = nullptr;
    ASSERT_EQ(Vq_AgentApi_Init(record.Get(), &other), 0);
    const DecodedToken d = DecodeToken(other, made.token, true);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.version, 401);
    EXPECT_EQ(d.Value(210), "alice");
    EXPECT_EQ(d.Value(218), "cn=alice");
    EXPECT_EQ(DecodeToken(Handle(), d.updated).Value(210), "alice");
    EXPECT_EQ(Vq_AgentApi_UnInit(&other), 0);
}
