// The KM1 EEPROM with its calibration data block: the first byte gives the EEPROM's size in KiB
// (0 to 16, as the information block declares it), the rest is the EEPROM's content. What the
// block yields goes on as the KM runs take it: the record into the geometric reader, the
// information block into its decoder.
#include "DeviceSessions.h"
#include "calibration/CalibrateGeometricData.h"
#include "foundation/MemStream.h"
#include "scanapi/RDKM1ScanAPIWrapper.h"
#include "support/SimKM1Device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    SimKM1Identity identity;
    identity.eepromKiB = input.Byte() % 17; // the device copies its whole EEPROM per read
    STTestPlatform test = MakeTestPlatform();
    auto km1 = std::make_shared<SimKM1Device>(identity);
    km1->eeprom = input.Rest();
    km1->Attach(AddKm1Device(test, km1));
    try {
        const std::unique_ptr<ClKM1Scanner> scanner = OpenKm1(test);
        std::vector<std::uint8_t> calibration;
        std::vector<std::uint8_t> info;
        scanner->ReadCalibrationData(calibration, info);
        std::string text;
        boost::posix_time::ptime time;
        if (!info.empty())
            ClRDKM1ScanAPIWrapper::ParseInfoBlock(info, text, time);
        ClMemStream record(calibration.data(), calibration.size(), false);
        ClCalibrateGeometricData geometric;
        geometric.Load(record);
    } catch (const Zqv::ClZelmorixException&) {
    }
    return 0;
}
