/*
 * Builds a test platform holding one simulated device, configures the device's model from the
 * settings and runs the matching raw diagnostic against that platform. The device is added and
 * configured before the diagnostic is constructed. A model other than Wn1 takes the KM1 path.
 */
#include "ExpectedRun.h"

#include "platform/RunFolder.h"
#include "scanapi/ScannerDiagnosticKM1Raw.h"
#include "scanapi/ScannerDiagnosticWN1Raw.h"
#include "support/RunFixture.h"

EDiagResult RunExpected(const KernelDeviceSettings& settings, const std::filesystem::path& folder,
                        ClDiagLogger& logger)
{
    STTestPlatform test = MakeTestPlatform();
    const ClRunFolder runFolder = ClRunFolder::Open(folder);
    if (settings.model == GadgetModel::Wn1) {
        const GadgetIds ids = IdsOf(settings);
        const SimWN1 wn1 = AddSimulatedWN1(test, "/dev/hidraw0", ids.vendorId, ids.productId);
        Configure(*wn1.model, settings);
        ClScannerDiagnosticWN1Raw diagnostic(&logger, runFolder, test.platform);
        return diagnostic.Run();
    }
    const SimKM1 km1 = AddSimulatedKM1(test, Km1Options(settings));
    Configure(*km1.model, settings);
    ClScannerDiagnosticKM1Raw diagnostic(&logger, runFolder, test.platform);
    return diagnostic.Run();
}
