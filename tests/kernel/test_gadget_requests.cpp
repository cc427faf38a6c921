// The WN1 and KM1 as the device program presents them: control requests on ep0 and transfers on
// their endpoints answered from the simulated models, with the HID report id kept off the bus.

#include "GadgetDescriptors.h"
#include "Km1Gadget.h"
#include "Wn1Gadget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {

using namespace std::chrono_literals;

constexpr UsbSetupPacket kPhysicalDescriptor{0x81, 0x06, 0x2300, 0, 4096};

// A command report as it travels on the bus: 64 bytes, no report id.
std::vector<std::uint8_t> Command(const std::array<std::uint8_t, 6>& chipId, std::uint8_t code,
                                  std::uint8_t argument = 0)
{
    std::vector<std::uint8_t> report(64, 0);
    std::copy(chipId.begin(), chipId.end(), report.begin());
    report[7] = code;
    report[8] = argument;
    return report;
}

class Wn1GadgetTest : public ::testing::Test
{
protected:
    // Chip id, InitDevice, IsReady and the capture report, as the driver sends them.
    void StartCapture(Wn1Gadget& gadget)
    {
        const auto chipId = gadget.OnOut(std::vector<std::uint8_t>(64, 0xFF));
        ASSERT_EQ(1u, chipId.size());
        ASSERT_EQ(1u, gadget.OnOut(Command(model->chipId, 0x08)).size());
        ASSERT_EQ(1u, gadget.OnOut(Command(model->chipId, 0x1A)).size());
        ASSERT_TRUE(gadget.OnOut(Command(model->chipId, 0x1E, 0x01)).empty());
    }

    std::shared_ptr<SimWN1Device> model = std::make_shared<SimWN1Device>();
};

TEST_F(Wn1GadgetTest, ControlRequestsAreAnsweredAsAHidDeviceDoes)
{
    struct Case
    {
        const char* name;
        UsbSetupPacket setup;
        bool stall;
        std::vector<std::uint8_t> data;
    };
    const std::vector<Case> cases{
        {"report descriptor", {0x81, 0x06, 0x2200, 0, 0xFF}, false, Wn1ReportDescriptor()},
        {"HID descriptor", {0x81, 0x06, 0x2100, 0, 9}, false, Wn1HidDescriptor()},
        {"SET_IDLE", {0x21, 0x0A, 0, 0, 0}, false, {}},
        {"physical descriptor before any capture", kPhysicalDescriptor, true, {}},
        {"physical descriptor set 1", {0x81, 0x06, 0x2301, 0, 4096}, true, {}},
        {"report descriptor of another interface", {0x81, 0x06, 0x2200, 1, 0xFF}, true, {}},
        {"GET_REPORT", {0xA1, 0x01, 0x0100, 0, 64}, true, {}},
        {"vendor request to the device", {0xC0, 0x01, 0, 0, 8}, true, {}},
    };
    Wn1Gadget gadget(model, 10ms);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ControlAnswer answer = gadget.Setup(c.setup, {});
        EXPECT_EQ(c.stall, answer.stall);
        EXPECT_EQ(c.data, answer.data);
    }
}

TEST_F(Wn1GadgetTest, ReportsTravelWithoutTheirIdAndTheModelSeesThemBehindId0)
{
    Wn1Gadget gadget(model);
    const auto chipId = gadget.OnOut(std::vector<std::uint8_t>(64, 0xFF));
    ASSERT_EQ(1u, chipId.size());
    ASSERT_EQ(64u, chipId[0].size());
    EXPECT_EQ(std::vector<std::uint8_t>(model->chipId.begin(), model->chipId.end()),
              std::vector<std::uint8_t>(chipId[0].begin(), chipId[0].begin() + 6));

    model->registers[28] = 0x21;
    const auto registerReply = gadget.OnOut(Command(model->chipId, 0x02, 28));
    ASSERT_EQ(1u, registerReply.size());
    EXPECT_EQ(0x02, registerReply[0][7]); // the command code, at offset 8 of the tool's report
    EXPECT_EQ(0x21, registerReply[0][9]); // the register value, at offset 10
    EXPECT_EQ((std::vector<std::uint8_t>{0xFF, 0x02}), model->Commands());
    EXPECT_TRUE(model->Violations().empty()) << ::testing::PrintToString(model->Violations());
}

TEST_F(Wn1GadgetTest, ACaptureServesTheModelsBlocksOnEp0)
{
    Wn1Gadget gadget(model);
    StartCapture(gadget);
    for (std::size_t k = 0; k < SimWN1Device::kBlocks; ++k) {
        SCOPED_TRACE(k);
        const ControlAnswer answer = gadget.Setup(kPhysicalDescriptor, {});
        ASSERT_FALSE(answer.stall);
        EXPECT_EQ(SimWN1Device::Block(model->images[0], k), answer.data);
    }
    EXPECT_TRUE(model->Violations().empty()) << ::testing::PrintToString(model->Violations());
}

// The gadget answering on two threads, as it is served.
using Wn1GadgetThreads = Wn1GadgetTest;

// The capture report and the first block request arrive on different threads; the request must
// not overtake the report. The report's thread starts after the request is made (always when
// threads start late), so the request waits for it.
TEST_F(Wn1GadgetThreads, ABlockRequestWaitsForTheCaptureReportStillOnItsWay)
{
    Wn1Gadget gadget(model);
    ASSERT_EQ(1u, gadget.OnOut(std::vector<std::uint8_t>(64, 0xFF)).size());
    ASSERT_EQ(1u, gadget.OnOut(Command(model->chipId, 0x08)).size());
    auto report = std::async(std::launch::async, [&] { return gadget.OnOut(Command(model->chipId, 0x1E, 0x01)); });
    const ControlAnswer answer = gadget.Setup(kPhysicalDescriptor, {});
    EXPECT_TRUE(report.get().empty());
    ASSERT_FALSE(answer.stall);
    EXPECT_EQ(SimWN1Device::Block(model->images[0], 0), answer.data);
}

TEST(Km1Gadget, CommandsOnTheBulkPipesAndControlRequestsGoToTheModel)
{
    const auto model = std::make_shared<SimKM1Device>();
    Km1Gadget gadget(model);

    const auto info = gadget.OnOut(std::vector<std::uint8_t>{0xE0});
    ASSERT_EQ(1u, info.size());
    EXPECT_EQ(model->InfoBlock(), info[0]);

    EXPECT_TRUE(gadget.OnOut(std::vector<std::uint8_t>{0xDD, 0xFF, 0x00}).empty());
    EXPECT_EQ((std::array<std::uint8_t, 2>{0xFF, 0x00}), model->Leds());

    const auto [width, height] = model->FrameSides();
    const auto frame = gadget.OnOut(std::vector<std::uint8_t>{0x6B, 7});
    ASSERT_EQ(1u, frame.size());
    EXPECT_EQ(SimKM1Device::Frame(width, height, 7), frame[0]);

    // The model knows no control request: each is stalled, whatever its direction.
    EXPECT_TRUE(gadget.Setup({0xC1, 0x01, 0, 0, 8}, {}).stall);
    EXPECT_TRUE(gadget.Setup({0x41, 0x01, 0, 0, 0}, {}).stall);
    EXPECT_TRUE(model->Violations().empty()) << ::testing::PrintToString(model->Violations());
}

} // namespace
