// The PR10 setup calibration from what the scanner's EEPROM and the scan library hand over: the
// serial (its revision letters), the geometric record with the records derived from it, and the
// gain file, each a piece of the input. The brightness file's reader has a target of its own
// (calibration): the references built from it take seconds per input in this build.
#include "FuzzInput.h"
#include "calibration/PR10SetupCalibrationDataR2.h"
#include "foundation/Exception.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const bool usbPowered = (input.Byte() & 1) != 0;
    const std::string serial = input.Text();
    const std::vector<std::uint8_t> geometric = input.Piece();
    const std::vector<std::uint8_t> gain = input.Piece();
    try {
        ClPR10SetupCalibrationDataR2 setup(serial.c_str(), usbPowered);
        setup.SetupCalibration(geometric.empty() ? nullptr : geometric.data(), geometric.size(), nullptr, 0,
                               gain.empty() ? nullptr : gain.data(), gain.size());
        setup.GetShutterWidth();
        setup.GetGain(1);
    } catch (const ClException&) {
    }
    return 0;
}
