// zx_kernel_gadget: presents a simulated WN1 or KM1 through a mounted FunctionFS instance.
//
//   zx_kernel_gadget --model wn1|km1 --ffs DIR [--serial TEXT] [--eeprom FILE] [--image-seed N]
//   zx_kernel_gadget --model wn1|km1 --print-ids [--serial TEXT]
//
// Prints "ready" once the descriptors are written (the gadget may then be bound to a controller)
// and serves until SIGTERM or SIGINT, across unbinding and binding again.

#include "FunctionFsServer.h"
#include "KernelDeviceSettings.h"
#include "Km1Gadget.h"
#include "Wn1Gadget.h"

#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <memory>

namespace po = boost::program_options;

namespace {

std::unique_ptr<GadgetFunction> MakeFunction(const KernelDeviceSettings& settings)
{
    if (settings.model == GadgetModel::Wn1) {
        auto model = std::make_shared<SimWN1Device>();
        Configure(*model, settings);
        return std::make_unique<Wn1Gadget>(model);
    }
    auto model = std::make_shared<SimKM1Device>();
    Configure(*model, settings);
    return std::make_unique<Km1Gadget>(model);
}

int Serve(const KernelDeviceSettings& settings, const std::string& dir)
{
    // Taken by sigwait only: the serving threads inherit the block.
    sigset_t ends;
    sigemptyset(&ends);
    sigaddset(&ends, SIGTERM);
    sigaddset(&ends, SIGINT);
    sigaddset(&ends, SIGUSR2); // the server has ended by itself
    pthread_sigmask(SIG_BLOCK, &ends, nullptr);

    const std::unique_ptr<GadgetFunction> function = MakeFunction(settings);
    FunctionFsServer server(*function, OpenFunctionFs(dir, *function),
                            [main = pthread_self()] { pthread_kill(main, SIGUSR2); });
    std::cout << "ready" << std::endl;
    int signal = 0;
    sigwait(&ends, &signal);
    server.Stop();
    if (const std::string failure = server.Failure(); !failure.empty()) {
        std::cerr << "zx_kernel_gadget: " << failure << '\n';
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        po::options_description options = DeviceOptions();
        options.add_options()("ffs", po::value<std::string>(), "mounted FunctionFS instance")(
            "print-ids", "print the device ids and strings the gadget must carry, and end");
        po::variables_map values;
        po::store(po::parse_command_line(argc, argv, options), values);
        po::notify(values);
        const KernelDeviceSettings settings = SettingsFrom(values);
        if (values.count("print-ids")) {
            std::cout << IdLines(IdsOf(settings));
            return 0;
        }
        if (!values.count("ffs"))
            throw std::runtime_error("--ffs DIR is required");
        return Serve(settings, values["ffs"].as<std::string>());
    } catch (const std::exception& e) {
        std::cerr << "zx_kernel_gadget: " << e.what() << '\n';
        return 2;
    }
}
