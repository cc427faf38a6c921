/*
 * Finds the scanners the scan library can see and turns them into records of name, interface
 * number and product id. The listing asks for the state of all interfaces, then opens, describes,
 * names and closes the occupied ones one after another. A device that fails with an ordinary error
 * is left out and the loop goes on, while a hung library call ends the whole listing. The library
 * has to be loaded before the first call, and one process-wide lock keeps two listings from
 * overlapping.
 */
#include <array>
#include <mutex>
#include <string>

#include "devicetest/MakersEntry.h"
#include "foundation/Exception.h"
#include "scanapi/KMScanDebugOutput.h"
#include "scanapi/RDKM1ScanAPIWrapper.h"
#include "scanapi/RDKMScanAPIWrapper.h"

namespace {

std::mutex g_listingLock;

// The serial name; an unusable serial is reported on the debug output like a library refusal.
std::string NameOf(std::uint8_t nModel, KMScanHandle hDevice)
{
    // Only an out-of-range serial is printed here. Every exception is passed on, so the caller's
    // loop still decides whether the device is skipped or the listing ends.
    try {
        return ClRDKMScanAPIWrapper::BuildSerialName(nModel, hDevice);
    } catch (const ClExLibraryCallHung&) {
        throw;
    } catch (const ClException& e) {
        if (e.GetErrorCode() == QRK_ERROR_PARAM_OUT_OF_RANGE)
            KMScanDebugOutput(std::string(e.what()) + "\n");
        throw;
    }
}

// A filter of 0 admits every product; any other value admits only the product with that id.
bool Admits(std::int32_t nFilter, std::int32_t nProductId)
{
    return nFilter == 0 || nFilter == nProductId;
}

// Closes the device of one interface on every way out of its examination, but never in a library a
// call was left inside.
class ClListedDevice
{
public:
    explicit ClListedDevice(KMScanHandle hDevice) : m_hDevice(hDevice) {}
    ~ClListedDevice()
    {
        // A null handle means the open failed, so there is nothing to close. After a hang no
        // further call is made into the library.
        if (m_hDevice == nullptr || IsKMScanHung())
            return;
        KMScanTrace("QueryScanners - close");
        // An exception that escaped a destructor would end the process, so both kinds caught here
        // stop at this point and only the closing trace line is lost.
        try {
            KMScanCall("kmScanCloseDevice", g_kmScan.kmScanCloseDevice, m_hDevice);
        } catch (const ClException&) {
            // Given up on: named where it was given up.
            return;
        } catch (const ClRunInterruption::STInterrupted&) {
            return;
        }
        KMScanTrace("QueryScanners - close done");
    }
    // A copy would close the same handle a second time.
    ClListedDevice(const ClListedDevice&) = delete;
    ClListedDevice& operator=(const ClListedDevice&) = delete;

private:
    KMScanHandle m_hDevice;
};

} // namespace

void ClRDKMScanAPIWrapper::QueryScanners(std::vector<STKMScannerRecord>& scanners, std::int32_t nProductIdFilter,
                                         bool bCalibrationCheck)
{
    KMScanTrace("QueryScanners - Enter");
    LoadScanLibrary();
    KMScanTrace("QueryScanners - init done");
    const std::lock_guard lock(g_listingLock);
    // Emptied only after the library has loaded, so a failed load leaves the caller's records as
    // they were, whereas a failed interface query leaves the list empty.
    scanners.clear();

    KMScanTrace("QueryScanners - get");
    // The call fills an array of its own, which is handed back with the result, so a call given up
    // on cannot write into this stack frame later.
    const auto [nListed, status] =
        KMScanCallWith("kmScanGetInterfaces", std::array<std::int32_t, KMSCAN_INTERFACE_COUNT>{},
                       [pfn = MakersEntry(g_kmScan.kmScanGetInterfaces)](
                           std::array<std::int32_t, KMSCAN_INTERFACE_COUNT>& owned) { return pfn(owned.data()); });
    const bool bListed = nListed != KMSCAN_FAILED;
    KMScanTrace("QueryScanners - get done");
    if (!bListed)
        ThrowScanApiError("Unable to scan interfaces", QRK_ERROR_INTERNAL);

    KMScanTrace("QueryScanners - iterate");
    for (std::int32_t nInterface = 0; nInterface < KMSCAN_INTERFACE_COUNT; ++nInterface) {
        if (status[static_cast<std::size_t>(nInterface)] != KMSCAN_INTERFACE_OCCUPIED)
            continue;
        // Each interface has its own try block, so one device that cannot be opened, described or
        // named does not hide the others.
        try {
            KMScanTrace("QueryScanners - open");
            const KMScanHandle hDevice =
                KMScanCall("kmScanOpenDeviceOnInterface", g_kmScan.kmScanOpenDeviceOnInterface, nInterface);
            KMScanTrace("QueryScanners - open done");
            // Takes charge of the handle before the null test, so each later way out of this block
            // closes the device, and does so before the next interface is opened.
            const ClListedDevice device(hDevice);
            if (hDevice == nullptr)
                ThrowScanApiError("skip - unable to open device", QRK_ERROR_INTERNAL);

            KMScanTrace("QueryScanners - info");
            STScanDeviceInfo initial{};
            // The size field has to be set before the call, which receives this structure as its
            // starting content.
            initial.size = sizeof(STScanDeviceInfo);
            const auto [nDescribed, info] =
                KMScanCallWith("kmScanGetDeviceInfo", initial,
                               [pfn = MakersEntry(g_kmScan.kmScanGetDeviceInfo), hDevice](STScanDeviceInfo& owned) {
                                   return pfn(hDevice, &owned);
                               });
            const bool bDescribed = nDescribed != KMSCAN_FAILED;
            KMScanTrace("QueryScanners - info done");
            if (!bDescribed)
                ThrowScanApiError("skip - unable to get device info", QRK_ERROR_INTERNAL);

            KMScanTrace("QueryScanners - serial");
            switch (info.model) {
                case KMSCAN_MODEL_KM1:
                case KMSCAN_MODEL_KM1_REV4:
                case KMSCAN_MODEL_KM1_384X800:
                    // Only the KM1 models are checked for calibration data. The break leaves just
                    // the switch, so the device is still closed in the normal way.
                    if (bCalibrationCheck && !ClRDKM1ScanAPIWrapper::HasCalibrationData(hDevice)) {
                        KMScanTrace("Invalid calibration data");
                        break;
                    }
                    KMScanTrace("Device compatible KM1");
                    // The name is built only for an admitted product, so a bad serial on a
                    // filtered-out device is not reported. The interface number goes into the
                    // record because opening a scanner later needs it.
                    if (Admits(nProductIdFilter, kProductIdKM1))
                        scanners.push_back({NameOf(info.model, hDevice), nInterface, kProductIdKM1});
                    break;
                case KMSCAN_MODEL_KM2:
                    KMScanTrace("Device compatible KM2");
                    if (Admits(nProductIdFilter, kProductIdKM2))
                        scanners.push_back({NameOf(info.model, hDevice), nInterface, kProductIdKM2});
                    break;
                case KMSCAN_MODEL_KM10:
                    KMScanTrace("Device compatible KM10");
                    if (Admits(nProductIdFilter, kProductIdKM10))
                        scanners.push_back({NameOf(info.model, hDevice), nInterface, kProductIdKM10});
                    break;
                default:
                    KMScanTrace("Device not compatible");
                    break;
            }
            KMScanTrace("QueryScanners - serial done");
        } catch (const ClExLibraryCallHung&) {
            // A hang must not fall to the handler below, which would drop the device and go on
            // calling the library.
            throw;
        } catch (const ClException&) {
            // Reported on the debug output already; the device is left out.
        }
    }
    KMScanTrace("QueryScanners - iterate done");
    KMScanTrace("QueryScanners - Leave");
}
