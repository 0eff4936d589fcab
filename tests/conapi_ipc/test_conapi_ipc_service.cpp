// IPC providers found through the service table, carrying packets to and
// from the local test service.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VqChannelInit.h"
#include "VqConApiServiceFixture.h"
#include "VqIpcTesting.h"

namespace {

using vqipcpr::VqIPCProvider;

/* Two providers to the test service, found through the service table. */
class IpcService : public VqConApiServiceTest {
protected:
    void SetUp() override
    {
        // The base class goes first, as the lookup below needs the test service to be in the
        // table.
        VqConApiServiceTest::SetUp();
        const auto* conf = dynamic_cast<const vqipcpr::VqIPCProviderConf*>(
            VqChannelInit::process().getProviderConf(kVqTestServiceName));
        // The cast gives null both for a name that is not in the table and for a configuration of
        // another type, so this catches either.
        ASSERT_NE(conf, nullptr);
        a.reset(new ProviderHolder(*conf, first));
        b.reset(new ProviderHolder(*conf, second));
        ASSERT_EQ(a->result, 0);
        ASSERT_EQ(b->result, 0);
    }
    // The providers go before the base class ends the service. Resetting an empty pointer does
    // nothing, so this also works when SetUp stopped early.
    void TearDown() override
    {
        a.reset();
        b.reset();
        VqConApiServiceTest::TearDown();
    }

    // Declared before the holders, so that the channels outlive the providers that report to them.
    RecordingChannel first, second;
    std::unique_ptr<ProviderHolder> a, b;
};

// Builds the packet without the IPC and transport headers. The providers add those on sending and
// strip them on receipt, so the same form serves for what is sent and for what a channel records.
std::string ChannelPacket(uint8_t type, uint32_t id, const std::string& payload)
{
    return VqTestString(VqTestChannelPacket(type, id, 0, VqTestText(payload)));
}

TEST_F(IpcService, ProvidersCarryPacketsBothWaysOnOneConnection)
{
    ASSERT_EQ(a->Send(ChannelPacket(kVqTestRequest, 5, "ping")), 0);
    ASSERT_EQ(b->Send(ChannelPacket(kVqTestStandalone, 0, "hello")), 0);
    ASSERT_TRUE(first.WaitPackets(1));
    EXPECT_EQ(first.Packets(),
              std::vector<std::string>{ChannelPacket(kVqTestResponseOk, 5, "ping")});
    // The answer to a says nothing about b's packet, which may still be on its way.
    ASSERT_TRUE(Service().WaitForReceived(2, 5000));
    EXPECT_EQ(Service().Connections(), 1);
    EXPECT_EQ(Service().ConnectionOf(a->Id()), Service().ConnectionOf(b->Id()));
    ASSERT_EQ(Service().ReceivedFrom(b->Id()).size(), 1u);
    EXPECT_EQ(VqTestString(Service().ReceivedFrom(b->Id())[0].message.payload), "hello");

    ASSERT_TRUE(Service().SendMessage(b->Id(), VqTestText("pushed")));
    ASSERT_TRUE(second.WaitPackets(1));
    EXPECT_EQ(second.Packets(),
              std::vector<std::string>{ChannelPacket(kVqTestStandalone, 0, "pushed")});
    // The push was addressed to b, so a still has only its answer.
    EXPECT_EQ(first.Packets().size(), 1u);
    EXPECT_TRUE(Service().ProtocolErrors().empty());
}

TEST_F(IpcService, FramesCutAnywhereReachTheirProviders)
{
    // A first packet makes sure the service has accepted the connection before bytes are written
    // to connection 0.
    ASSERT_EQ(a->Send(ChannelPacket(kVqTestStandalone, 0, "hi")), 0);
    ASSERT_TRUE(Service().WaitForReceived(1, 5000));
    VqTestBytes wire = VqTestWire(a->Id(), kVqTestStandalone, 0, 0, VqTestText("to a"));
    const VqTestBytes toB = VqTestWire(b->Id(), kVqTestStandalone, 0, 0, VqTestText("to b"));
    wire.insert(wire.end(), toB.begin(), toB.end());
    // The numbers are offsets into the two joined frames, not piece lengths. The cuts at 1 and 7
    // fall inside the 10-byte transport header, 12 inside the 19-byte IPC header that follows, and
    // 30 one byte into the channel packet.
    ASSERT_TRUE(Service().WriteInPieces(0, wire, {1, 7, 12, 30, 50, 51, 60}));
    ASSERT_TRUE(first.WaitPackets(1));
    ASSERT_TRUE(second.WaitPackets(1));
    EXPECT_EQ(first.Packets(),
              std::vector<std::string>{ChannelPacket(kVqTestStandalone, 0, "to a")});
    EXPECT_EQ(second.Packets(),
              std::vector<std::string>{ChannelPacket(kVqTestStandalone, 0, "to b")});
}

TEST_F(IpcService, ConnectionClosedMidFrameClosesEveryProviderOnTheNextSend)
{
    ASSERT_EQ(a->Send(ChannelPacket(kVqTestStandalone, 0, "hi")), 0);
    ASSERT_TRUE(Service().WaitForReceived(1, 5000));
    // Twenty bytes are the whole transport header and 10 of the 19 IPC header bytes, so the
    // receiver is left waiting for the rest of a frame.
    ASSERT_TRUE(Service().CloseMidFrame(
        0, VqTestWire(b->Id(), kVqTestStandalone, 0, 0, VqTestText("half")), 20));
    EXPECT_EQ(b->SendUntilFailure(ChannelPacket(kVqTestStandalone, 0, "lost")),
              VqIPCProvider::IPC_ERR_TRANSPORT);
    // The cut frame was addressed to b, and no part of it may be delivered.
    EXPECT_TRUE(second.Packets().empty());
    // Only b sent, yet a is told as well, since both share the control block.
    EXPECT_EQ(first.ClosedCodes(), std::vector<int>{-1});
    EXPECT_EQ(second.ClosedCodes(), std::vector<int>{-1});
}

} // namespace
