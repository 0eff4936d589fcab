// The agent API's small helpers: releasing what the API allocates, size
// limits, the certificate hash and a handle's default name and profiling.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "VqAgentHandleTesting.h"
#include "VqBufferSizeLimits.h"
#include "VqTraceCapture.h"

namespace {

// Allocates with new[], including room for the NUL, because the values are released with delete[],
// here or inside Vq_AgentApi_FreeAttributes.
char* NewValue(const char* text)
{
    char* value = new char[strlen(text) + 1];
    strcpy(value, text);
    return value;
}

TEST(FreeAttributes, ReleasesValuesOfTheCountedRecordsAndTheArray)
{
    VqTraceCapture capture;
    vqerrlog_testing::EnableTracing(true);
    capture.TraceAll();

    /* Count 0: the array goes, the values stay with the caller (a release
       here would show as a double free, a missed one as a leak). */
    Vq_AgentApi_Attribute_s* list = new Vq_AgentApi_Attribute_s[2]();
    char* kept[2] = {NewValue("one"), NewValue("two")};
    list[0].value = kept[0];
    list[1].value = kept[1];
    Vq_AgentApi_FreeAttributes(0, list);
    delete[] kept[0];
    delete[] kept[1];

    /* Only the first count values are released; null values are skipped. */
    list = new Vq_AgentApi_Attribute_s[3]();
    // Record 1 keeps its null value from the () initialisation and lies within the count of 2;
    // record 2 has a value but lies beyond the count, so the test still owns it and deletes it
    // through beyond.
    list[0].value = NewValue("a");
    char* beyond = NewValue("c");
    list[2].value = beyond;
    Vq_AgentApi_FreeAttributes(2, list);
    delete[] beyond;

    // A null array is accepted with a positive and with a negative count, so neither may lead to a
    // walk over records.
    Vq_AgentApi_FreeAttributes(3, nullptr);
    Vq_AgentApi_FreeAttributes(-1, nullptr);
    Vq_AgentApi_FreeServers(nullptr);
    Vq_AgentApi_FreeServers(new Vq_AgentApi_Server_s[3]());

    /* Each call writes its entry record and nothing else. */
    const auto records = capture.Records();
    // Four records match the four FreeAttributes calls, with counts 0, 2, 3 and -1. The two
    // FreeServers calls add none, even though all components are traced.
    ASSERT_EQ(records.size(), 4u);
    for (const auto& record : records) {
        EXPECT_EQ(record.component, 0x030a0000u);
        EXPECT_EQ(record.message, "Enter function Vq_AgentApi_FreeAttributes");
    }
}

TEST(SizeLimits, FixedValues)
{
    EXPECT_EQ(Vq_AgentApi_GetMaxTunnelBufSize(), 32272);
    EXPECT_EQ(Vq_AgentApi_GetMaxTransactBufSize(), 32784);
    EXPECT_EQ(Vq_AgentApi_GetAgentApiUpdateVersion(), 2);
    EXPECT_EQ(Vq_AgentApi_GetAllowedTunnelBufSize(nullptr, nullptr), 32272);
    // A zeroed handle that Vq_AgentApi_Init never returned is treated like a null one: both get
    // the fallback of 32272.
    Vq_AgentApi_Handle_s unknown = {};
    EXPECT_EQ(Vq_AgentApi_GetAllowedTunnelBufSize(&unknown, nullptr), 32272);
}

// The result is the smallest usable size less 512. Sizes below 32784 are skipped, not rounded up:
// of 65536, 40000 and 32783 the last is ignored, so 40000 - 512 = 39488. With nothing usable the
// answer is 32272, which is also 32784 - 512. Sizes above 2097152000 count as that limit, giving
// 2097151488.
TEST(SizeLimits, AllowedTunnelSizeIsTheSmallestUsableClusterSize)
{
    struct Case {
        std::vector<long> sizes;
        long allowed;
    } cases[] = {{{0, 40000}, 39488},
                 {{0, 0}, 32272},
                 {{}, 32272},
                 {{65536, 40000, 32783}, 39488},
                 {{32784}, 32272},
                 {{2097152000, 2097152000}, 2097151488},
                 {{2097152001}, 2097151488}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.sizes));
        EXPECT_EQ(VqAllowedTunnelSize(c.sizes.data(), static_cast<int>(c.sizes.size())), c.allowed);
    }
}

TEST(CertificateHash, WritesTheSha1DigestWhenItFits)
{
    const unsigned char abcDigest[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                         0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
    // One byte longer than the digest. The 0x11 fill shows whether a refused call wrote anything,
    // and out[20] shows whether a successful one wrote past its 20 bytes.
    char out[21];
    memset(out, 0x11, sizeof out);
    // A size of 19 is one short, and the call must refuse it before touching the buffer instead of
    // storing a cut digest.
    EXPECT_EQ(Vq_AgentApi_MakeCertificateHash("abc", 3, out, 19), -1);
    EXPECT_EQ(out[0], 0x11);
    EXPECT_EQ(Vq_AgentApi_MakeCertificateHash("abc", 3, nullptr, 20), -1);

    ASSERT_EQ(Vq_AgentApi_MakeCertificateHash("abc", 3, out, 20), 0);
    EXPECT_EQ(memcmp(out, abcDigest, 20), 0);
    EXPECT_EQ(out[20], 0x11);

    /* A digest that fails is reported, not passed off as a hash. */
    EXPECT_EQ(Vq_AgentApi_MakeCertificateHash(nullptr, 3, out, 20), -1);
    EXPECT_EQ(Vq_AgentApi_MakeCertificateHash("abc", -1, out, 20), -1);
}

class HandleSettings : public VqAgentHandleTest {};

TEST_F(HandleSettings, DefaultAgentIdTakesNamesThatFit)
{
    // These strings are named variables because the table keeps their c_str() pointers, which must
    // stay valid for the whole loop. 255 characters is the longest name accepted and 256 the first
    // one refused.
    const std::string fits(255, 'n');
    const std::string tooLong(256, 'x');
    struct Case {
        const char* name;
        bool withHandle;
        int result;
        std::string after;
    } cases[] = {{"first", true, 0, "first"},
                 {fits.c_str(), true, 0, fits},
                 {tooLong.c_str(), true, -1, fits},
                 {nullptr, true, -1, fits},
                 {"", true, 0, ""},
                 {"ignored", false, -3, ""}};
    // The cases share one handle and depend on their order: a refused name must leave the previous
    // one in place, so after the 256-character name and the null name the 255 'n' characters are
    // still there. An empty name is valid and clears the field.
    for (const Case& c : cases) {
        // The label is cut to 10 characters to keep failure output short, and null is handled
        // apart because a std::string cannot be built from it.
        SCOPED_TRACE(c.name ? std::string(c.name).substr(0, 10) : "(null)");
        EXPECT_EQ(Vq_AgentApi_SetDefaultAgentId(c.name, c.withHandle ? m_handle : nullptr), c.result);
        EXPECT_EQ(std::string(m_handle->defaultAgentName), c.after);
    }
    Vq_AgentApi_Handle_s unknown = {};
    EXPECT_EQ(Vq_AgentApi_SetDefaultAgentId("name", &unknown), -3);
    EXPECT_EQ(unknown.defaultAgentName[0], '\0');
}

TEST_F(HandleSettings, ProfilingRunsTheFrame)
{
    VqTraceCapture capture;
    vqerrlog_testing::EnableTracing(true);
    capture.TraceComponent(0x03180000);

    EXPECT_EQ(Vq_AgentApi_SetProfiling(m_handle, true), 1);
    EXPECT_TRUE(m_handle->profiling);
    EXPECT_EQ(Vq_AgentApi_SetProfiling(m_handle, false), 1);
    EXPECT_FALSE(m_handle->profiling);
    // Null and unknown handles are refused with -3, and the unknown record's flag must stay as it
    // was.
    EXPECT_EQ(Vq_AgentApi_SetProfiling(nullptr, true), -3);
    Vq_AgentApi_Handle_s unknown = {};
    EXPECT_EQ(Vq_AgentApi_SetProfiling(&unknown, true), -3);
    EXPECT_FALSE(unknown.profiling);

    std::vector<std::string> results;
    for (const auto& record : capture.Records()) {
        EXPECT_EQ(record.name, "Vq_AgentApi_SetProfiling");
        // The leave record carries the return value in field 8. Collecting it per call shows that
        // refused calls also leave through the frame and report their -3. The at() call throws if
        // the record has fewer fields.
        if (record.message == "Leave function Vq_AgentApi_SetProfiling")
            results.push_back(record.fields.at(8));
    }
    EXPECT_EQ(results, (std::vector<std::string>{"1", "1", "-3", "-3"}));
}

class AllowedTunnelSize : public VqPolicyServersTest<2> {
protected:
    void ConfigureServer(int index, VqTestServerConfig& config) override
    {
        // The smaller size sits on the second server on purpose: taking the first server's size
        // would give 65536 - 512 = 65024 and fail the test.
        config.maxMessageSize = index == 0 ? 65536 : 40000;
    }
};

TEST_F(AllowedTunnelSize, SmallestServerSizeOfTheHandleLessHeadroom)
{
    VqAgentInitRecord record;
    record.Add(VqAgentServer(Port(0)));
    record.Add(VqAgentServer(Port(1)));
    Vq_AgentApi_Handle_s* handle = nullptr;
    // The handle is created here and not by the fixture, so the test also has to release it with
    // Vq_AgentApi_UnInit.
    ASSERT_EQ(Vq_AgentApi_Init(record.Get(), &handle), 0);
    EXPECT_EQ(Vq_AgentApi_GetAllowedTunnelBufSize(handle, nullptr), 40000 - 512);
    EXPECT_EQ(Vq_AgentApi_UnInit(&handle), 0);
}

} // namespace
