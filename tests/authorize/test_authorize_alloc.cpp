// Authorization with each allocation of one call failed in turn: whichever
// fails, the in/out texts are either still the caller's (the request was
// never built: the packet could not be made) or released, or the server's
// (result 4); nothing is released twice or leaks (AddressSanitizer's leak
// check), and no exception leaves the call.

#include <gtest/gtest.h>

#include <string>

#include "VqFailingAllocator.h"
#include "VqRequestRecords.h"
#include "VqRequestTesting.h"

namespace {

class AuthorizeAllocation : public VqRequestTest {};

} // namespace

TEST_F(AuthorizeAllocation, EveryFailedAllocationLeavesTheTextsOwnedOnce)
{
    Reply(VQ_REQ_AUTHORIZE, VQ_REPLY_CODE_5,
          {VqReplyText(VQ_ATTR_IN_OUT_TEXT1, "back-1"), VqReplyText(VQ_ATTR_IN_OUT_TEXT2, "back-2"),
           VqReplyText(300, "listed")});
    const Vq_AgentApi_ResourceContext_s context = VqContext("a", "s", "/r", "GET");

    /* One call that fails nothing, counting what it allocates. */
    long total = 0;
    {
        char* text1 = VqNewText("in-1");
        char* text2 = VqNewText("");
        bool status = true;
        long count = 0;
        Vq_AgentApi_Attribute_s* list = nullptr;
        Vq_AgentApi_Session_s session = VqSession("sid", "spec");
        VqFailingAllocator::threadCount = 0;
        VqFailingAllocator::threadFailAt = -1;
        const int result =
            Vq_ServiceApi_AuthorizeEx(Handle(), nullptr, &context, nullptr, &session, &count, &list,
                                      nullptr, nullptr, &text1, &text2, &status, nullptr);
        total = VqFailingAllocator::threadCount;
        VqFailingAllocator::threadFailAt = 0;
        ASSERT_EQ(result, 4);
        EXPECT_STREQ(text1, "back-1");
        delete[] text1;
        delete[] text2;
    }
    ASSERT_GT(total, 2);

    for (long at = 1; at <= total; ++at) {
        SCOPED_TRACE(testing::Message() << "allocation " << at << " of " << total);
        char* const given1 = VqNewText("in-1");
        char* const given2 = VqNewText("in-2");
        char* text1 = given1;
        char* text2 = given2;
        bool status = true;
        long count = 0;
        Vq_AgentApi_Attribute_s* list = nullptr;
        Vq_AgentApi_Session_s session = VqSession("sid", "spec");
        VqFailingAllocator::threadCount = 0;
        VqFailingAllocator::threadFailAt = at;
        const int result =
            Vq_ServiceApi_AuthorizeEx(Handle(), nullptr, &context, nullptr, &session, &count, &list,
                                      nullptr, nullptr, &text1, &text2, &status, nullptr);
        VqFailingAllocator::threadFailAt = 0;
        if (text1 == given1 || text2 == given2) {
            /* Not taken over: only a request that was never built. */
            EXPECT_EQ(result, -1);
            EXPECT_EQ(text1, given1);
            EXPECT_EQ(text2, given2);
        } else if (result == 4) {
            EXPECT_STREQ(text1, "back-1");
        } else {
            EXPECT_EQ(text1, nullptr);
            EXPECT_EQ(text2, nullptr);
        }
        EXPECT_EQ(count, 0);
        EXPECT_EQ(list, nullptr);
        delete[] text1;
        delete[] text2;
    }
}
