// zx_kernel_expected: the raw-USB test of one simulated WN1 or KM1, run in-process with the same
// options the device program takes; writes the images into --out and prints the report lines.
//
//   zx_kernel_expected --model wn1|km1 --out DIR [--serial TEXT] [--eeprom FILE] [--image-seed N]

#include "ExpectedRun.h"
#include "support/RecordingLogger.h"

#include <filesystem>
#include <iostream>

namespace po = boost::program_options;

int main(int argc, char** argv)
{
    try {
        po::options_description options = DeviceOptions();
        options.add_options()("out", po::value<std::string>()->required(), "folder for the images");
        po::variables_map values;
        po::store(po::parse_command_line(argc, argv, options), values);
        po::notify(values);
        const KernelDeviceSettings settings = SettingsFrom(values);
        const std::filesystem::path folder = values["out"].as<std::string>();
        std::filesystem::create_directories(folder);
        RecordingLogger logger;
        const EDiagResult result = RunExpected(settings, folder, logger);
        for (const std::string& line : logger.vLines)
            std::cout << line << '\n';
        std::cout << "result=" << result << '\n';
        return result == eDiagFailed ? 1 : 0;
    } catch (const std::exception& e) {
        std::cerr << "zx_kernel_expected: " << e.what() << '\n';
        return 2;
    }
}
