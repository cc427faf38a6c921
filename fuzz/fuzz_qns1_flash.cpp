// The calibration region of a QNS1 camera's flash as the camera hands it over: the interpreter
// answers valid or not and never reads past the region or the stream.
#include "foundation/Exception.h"
#include "foundation/MemStream.h"
#include "sdk/QNS1CalibrationData.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> image(data, data + size);
    ClMemStream stream(image.data(), image.size(), false);
    zelmorix::qns1::ClCalibrationData calibration;
    try {
        zelmorix::qns1::ClCalibrationDataInterpreter().Interpret(calibration, stream);
        calibration.IsValid();
        calibration.GetResolutions();
    } catch (const ClException&) {
    }
    return 0;
}
