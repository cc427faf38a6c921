// Stored calibration records (the first byte picks geometric, brightness or gain; the rest is the
// record): a record either reads or fails with a ClException, and what was read writes back.
#include "calibration/CalibrateBrightnessData.h"
#include "calibration/CalibrateGainData.h"
#include "calibration/CalibrateGeometricData.h"
#include "foundation/Exception.h"
#include "foundation/MemStream.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    ClMemStream stream(bytes.data(), bytes.size(), false);
    stream.SetThrowOnShortTransfer((data[0] & 0x80) != 0);
    try {
        switch (data[0] % 3) {
            case 0: {
                ClCalibrateGeometricData geometric;
                geometric.Load(stream);
                std::uint8_t digest[16];
                geometric.ComputeHash(digest);
                ClMemStream out;
                geometric.Save(out);
                break;
            }
            case 1: {
                ClCalibrateBrightnessData brightness;
                brightness.Read(stream);
                std::uint8_t values[256];
                brightness.GetValues(1, values);
                break;
            }
            default: {
                ClCalibrateGainData gain;
                gain.Read(stream);
                ClMemStream out;
                gain.Write(out);
                break;
            }
        }
    } catch (const ClException&) {
    }
    return 0;
}
