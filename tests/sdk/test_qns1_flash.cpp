// The QNS1 flash stream over the fake camera SDK: seeks, the sector walk and the commands it sends,
// short and failed transfers, address checks, writes, and the device-object path.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fakes/camerasdk/FakeCameraControl.h"
#include "foundation/Exception.h"
#include "sdk/CameraSDKWrapper.h"
#include "sdk/QNS1Flash.h"
#include "support/Thrown.h"

using zelmorix::qns1::ClQNS1Flash;

namespace {

// Gives the fake camera a flash whose contents are known byte by byte and checks the stream by its
// results, its position and the exact commands the fake logged. The value mixes the offset with
// its 256-byte page: offset 0 gives 0 and offset 256 gives 1792 + 1, cut to 1, so data from a
// neighbouring page is noticed. The fixture opens the camera and empties the log before a test
// begins, which makes command lists and command counts start from zero. Transfers go in sectors of
// 32 bytes, each addressed from the base 0x08060000.
std::vector<std::uint8_t> Pattern()
{
    std::vector<std::uint8_t> vBytes(ClQNS1Flash::kSize);
    for (std::size_t i = 0; i < vBytes.size(); ++i)
        vBytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    return vBytes;
}

// Keeps the flash commands in their order and drops the other logged calls, so the tests compare
// nothing but the traffic to the flash.
std::vector<std::string> Commands(const std::vector<std::string>& vLog)
{
    std::vector<std::string> vCommands;
    for (const std::string& strLine : vLog)
        if (strLine.starts_with("ZCMExecute"))
            vCommands.push_back(strLine);
    return vCommands;
}

// Holds an open camera handle for the length of a test. The setup follows the order the calls
// depend on: camera and flash into the fake, load, initialise, enumerate, then create the handle
// from the enumerated record.
class QNS1FlashThreads : public ::testing::Test
{
protected:
    QNS1FlashThreads()
    {
        fake.SetCameras(400, 1);
        fake.SetFlash(400, 0, vFlash);
        sdk.Load();
        EXPECT_EQ(sdk.ZCMInitialize(""), ZCM_OK);
        std::vector<STZCMDeviceInfo> vCameras(1);
        // Matches the one record the vector has room for.
        std::uint64_t nCount = 1;
        EXPECT_EQ(sdk.ZCMEnumerateDevices(vCameras.data(), &nCount, 400), ZCM_OK);
        EXPECT_EQ(sdk.ZCMCreateDeviceHandle(&hDevice, vCameras.data()), ZCM_OK);
        // Clears the log of the opening calls; the handle, the camera and its flash stay usable,
        // as the tests go on to read through them.
        fake.Reset();
    }
    ~QNS1FlashThreads() override
    {
        // The handle goes before the SDK it belongs to is uninitialised.
        sdk.ZCMDestroyHandle(&hDevice);
        sdk.ZCMUninitialize();
    }

    ClFakeCameraSdk fake{FakeSdkFile(EFakeSdk::eCamera)};
    std::vector<std::uint8_t> vFlash = Pattern();
    ClZelmorixCameraSDKWrapper sdk;
    ZCMHandle hDevice = nullptr;
};

TEST_F(QNS1FlashThreads, SeekClampsAndAnswersThePosition)
{
    struct STCase
    {
        std::int32_t nStart, nOffset, nOrigin, nExpected;
    };
    // Origin 0 counts from the start, 1 from the current position, 2 from the end. From the end,
    // -64 gives 131072 - 64 = 131008; from position 100, -200 would give -100 and is held at 0.
    // The end itself, 131072, is a valid position.
    const STCase kCases[] = {
        {100, -5, 0, 0},   {100, 200000, 0, 131072}, {100, -64, 2, 131008},  {100, 28, 1, 128},
        {100, -200, 1, 0}, {100, 5, 2, 131072},      {0, 131072, 0, 131072},
    };
    ClQNS1Flash flash(sdk, hDevice);
    for (const STCase& c : kCases) {
        // Puts the position at a known place, which the rows with origin 1 count from.
        flash.Seek(c.nStart, 0);
        EXPECT_EQ(flash.Seek(c.nOffset, c.nOrigin), c.nExpected) << c.nOffset << " from " << c.nOrigin;
        EXPECT_EQ(flash.Tell(), static_cast<std::uint64_t>(c.nExpected));
    }
    flash.Seek(100, 0);
    try {
        flash.Seek(0, 3);
        FAIL() << "origin 3 was accepted";
    } catch (const ClException& e) {
        EXPECT_EQ(e.GetErrorCode(), QRK_ERROR_INTERNAL);
        EXPECT_TRUE(std::string(e.what()).ends_with("\ninvalid stream origin")) << e.what();
    }
    // The refused seek left the position where it was.
    EXPECT_EQ(flash.Tell(), 100u);
    EXPECT_EQ(flash.GetSize(), 131072u);
    EXPECT_STREQ(flash.GetName(), "QNS1 Flash");
    EXPECT_TRUE(Commands(fake.CallLog()).empty());
}

TEST_F(QNS1FlashThreads, ReadsWalkTheSectorsTheyTouch)
{
    struct STCase
    {
        std::uint32_t nStart;
        std::size_t nCount;
        std::size_t nRead;
        std::vector<std::string> vCommands;
    };
    // A read starts at the sector holding its first byte, found by rounding down to a multiple of
    // 32: offset 37 lies in the sector at 32, hence address 0x08060020. At 0x1FFF4 just 12 bytes
    // remain before 0x20000, so 40 requested bytes become 12, and at the end itself no command is
    // sent.
    const STCase kCases[] = {
        {0x1FF80,
         64,
         64,
         {"ZCMExecute address 0x0807FF80", "ZCMExecute read 0x0807FF80", "ZCMExecute address 0x0807FFA0",
          "ZCMExecute read 0x0807FFA0"}},
        {0x1FFC0, 2, 2, {"ZCMExecute address 0x0807FFC0", "ZCMExecute read 0x0807FFC0"}},
        // 22 bytes from the first sector, 18 from the start of the next.
        {10,
         40,
         40,
         {"ZCMExecute address 0x08060000", "ZCMExecute read 0x08060000", "ZCMExecute address 0x08060020",
          "ZCMExecute read 0x08060020"}},
        // Inside one sector, from its middle.
        {37, 3, 3, {"ZCMExecute address 0x08060020", "ZCMExecute read 0x08060020"}},
        // The end of the region cuts the read short.
        {0x1FFF4, 40, 12, {"ZCMExecute address 0x0807FFE0", "ZCMExecute read 0x0807FFE0"}},
        {0x20000, 4, 0, {}},
    };
    for (const STCase& c : kCases) {
        fake.Reset();
        ClQNS1Flash flash(sdk, hDevice);
        flash.Seek(static_cast<std::int32_t>(c.nStart), 0);
        std::vector<std::uint8_t> vOut(c.nCount, 0xEE);
        EXPECT_EQ(flash.ReadRaw(vOut.data(), c.nCount), c.nRead) << c.nStart;
        EXPECT_EQ(Commands(fake.CallLog()), c.vCommands) << c.nStart;
        EXPECT_EQ(flash.Tell(), c.nStart + c.nRead);
        // Taken from the pattern at the requested offset, not at the sector's start, so a read
        // that forgot to skip the leading bytes of a sector fails.
        const std::vector<std::uint8_t> vExpected(vFlash.begin() + c.nStart, vFlash.begin() + c.nStart + c.nRead);
        EXPECT_EQ(std::vector<std::uint8_t>(vOut.begin(), vOut.begin() + static_cast<std::ptrdiff_t>(c.nRead)),
                  vExpected)
            << c.nStart;
    }
}

TEST_F(QNS1FlashThreads, FailedCommandMidReadReturnsNothingAndKeepsThePosition)
{
    ClQNS1Flash flash(sdk, hDevice);
    flash.Seek(10, 0);
    fake.FailExecuteAt(3, -5); // the second sector's address
    std::vector<std::uint8_t> vOut(64);
    // The first sector had already delivered its 22 bytes, but a read that breaks off counts none
    // of them, and a retry from position 10 starts over.
    EXPECT_EQ(flash.ReadRaw(vOut.data(), vOut.size()), 0u);
    EXPECT_EQ(flash.Tell(), 10u);
}

TEST_F(QNS1FlashThreads, AddressChecksComeBeforeAnyCommand)
{
    struct STCase
    {
        std::uint32_t nAddress;
        std::int32_t nCode; // 0: accepted
    };
    // The range is checked before the alignment: 0x0807FFE1 breaks both rules and is reported as
    // out of range, while 0x08060010, inside the region but 16 bytes into a sector, is an invalid
    // parameter. The last accepted address, 0x0807FFE0, is the region's end less one sector.
    const STCase kCases[] = {
        {0x08060000, 0},
        {0x0807FFE0, 0},
        {0x08060010, QRK_ERROR_INVALID_PARAMETER},
        {0x0807FFE1, QRK_ERROR_PARAM_OUT_OF_RANGE},
        {0x0805FFE0, QRK_ERROR_PARAM_OUT_OF_RANGE},
        {0x08080000, QRK_ERROR_PARAM_OUT_OF_RANGE},
    };
    ClQNS1Flash flash(sdk, hDevice);
    for (const STCase& c : kCases) {
        fake.Reset();
        std::int32_t nCode = 0;
        std::string strText;
        try {
            flash.SetFlashAddress(c.nAddress);
        } catch (const ClException& e) {
            nCode = e.GetErrorCode();
            strText = e.what();
        }
        EXPECT_EQ(nCode, c.nCode) << std::hex << c.nAddress;
        // An accepted address sends exactly one command, a refused one none.
        EXPECT_EQ(Commands(fake.CallLog()).size(), c.nCode == 0 ? 1u : 0u) << std::hex << c.nAddress;
        if (c.nCode == QRK_ERROR_INVALID_PARAMETER) {
            EXPECT_TRUE(strText.ends_with("\nIntermediate sector access is unsupported")) << strText;
        }
    }
}

TEST_F(QNS1FlashThreads, WritesKeepTheBytesAroundThem)
{
    ClQNS1Flash flash(sdk, hDevice);
    std::vector<std::uint8_t> vData(80);
    for (std::size_t i = 0; i < vData.size(); ++i)
        vData[i] = static_cast<std::uint8_t>(0xC0 + i);
    // Position 20 leaves 12 bytes in the first sector; 64 bytes then fill the sectors at 32 and
    // 64, and the last 4 go into the one at 96. Only the two partial sectors need reading first,
    // and the address is set again between reading and writing them.
    flash.Seek(20, 0);
    EXPECT_EQ(flash.WriteRaw(vData.data(), vData.size()), 80u);
    EXPECT_EQ(flash.Tell(), 100u);
    // Partial first sector read and written back, one whole sector, partial last sector likewise.
    EXPECT_EQ(Commands(fake.CallLog()),
              (std::vector<std::string>{
                  "ZCMExecute address 0x08060000", "ZCMExecute read 0x08060000", "ZCMExecute address 0x08060000",
                  "ZCMExecute write 0x08060000", "ZCMExecute address 0x08060020", "ZCMExecute write 0x08060020",
                  "ZCMExecute address 0x08060040", "ZCMExecute write 0x08060040", "ZCMExecute address 0x08060060",
                  "ZCMExecute read 0x08060060", "ZCMExecute address 0x08060060", "ZCMExecute write 0x08060060"}));

    std::vector<std::uint8_t> vBack(128);
    flash.Seek(0, 0);
    ASSERT_EQ(flash.ReadRaw(vBack.data(), vBack.size()), 128u);
    std::vector<std::uint8_t> vExpected(vFlash.begin(), vFlash.begin() + 128);
    // Expected is the old content with the 80 new bytes laid over it from 20, so bytes 0 to 19 and
    // 100 to 127 must have survived.
    std::copy(vData.begin(), vData.end(), vExpected.begin() + 20);
    EXPECT_EQ(vBack, vExpected);

    // 20 commands so far; the 22nd, the first sector's read, fails.
    fake.FailExecuteAt(22, -5);
    // The count of 20 is 12 commands for the write and 8 for reading four sectors back. Any change
    // to those steps moves the command that fails.
    flash.Seek(0, 0);
    EXPECT_EQ(flash.WriteRaw(vData.data(), 40), 0u);
    EXPECT_EQ(flash.Tell(), 0u);
}

// An attached device object sends through the process-wide wrapper, which nothing loads.
TEST_F(QNS1FlashThreads, DeviceObjectPathNeedsAHandleAndALoadedWrapper)
{
    ClQNS1Flash flash(sdk, hDevice);
    auto pDevice = std::make_shared<zelmorix::qns1::STCameraDevice>();
    flash.AttachDevice(pDevice);
    std::uint32_t nAddress = ClQNS1Flash::kBaseAddress;
    // Sends one address command and yields the error code of what it throws, so the same call can
    // be judged before and after the handle is set.
    const auto codeOfSend = [&] {
        return zx_test::ThrownBy([&] {
                   flash.SendFlashCommand(ZCM_FLASH_REQUEST, ZCM_FLASH_SET_ADDRESS, ZCM_DIRECTION_TO_DEVICE, &nAddress, 4);
               }).Code();
    };
    EXPECT_EQ(codeOfSend(), -50);
    // Set after attaching, and still seen by the stream, because both share the one device object.
    pDevice->hDevice = hDevice;
    EXPECT_EQ(codeOfSend(), QRK_ERROR_LIBRARY_FUNCTION_LOAD_FAILED);
    std::uint8_t aByte[1] = {};
    // ReadRaw turns the same failure into a count of 0 instead of throwing. The empty log below
    // shows that the fixture's loaded wrapper was not used in its place.
    EXPECT_EQ(flash.ReadRaw(aByte, 1), 0u);
    EXPECT_TRUE(Commands(fake.CallLog()).empty());
}

} // namespace
