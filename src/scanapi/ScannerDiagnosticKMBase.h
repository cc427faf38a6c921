#pragma once

// The common base of the device tests that reach the KM scanners through the sensor vendor's scan
// library: picks the family's handle by USB product id, reports the library's version and file,
// lists the family's scanners, opens one by its list index and reports its serial numbers and
// versions. The concrete tests add the capture (and, for KM1, the device check). The scan library's
// own function log can be routed into a file the caller chooses.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devicetest/ScannerDiagnosticBase.h"
#include "platform/DebugChannel.h"
#include "platform/DynamicLibrary.h"
#include "scanapi/RDKMScanAPIWrapper.h"

struct STKMScanTestContext
{
    // Where the handles' debug output goes while the test lives; null leaves it as it is.
    std::shared_ptr<IDebugChannel> pDebugChannel;
    // Loads the calibration SDK, and the scan library when no one has loaded it yet; null: the
    // process's loader.
    std::shared_ptr<IDynamicLibrary> pDynamicLibrary;
    // Where the run keeps the scan library's failed load (borrowed; null: each test tries anew).
    std::exception_ptr* pScanLibraryFailure = nullptr;
};

class ClScannerDiagnosticKMBase : public ClScannerDiagnosticBase
{
public:
    ClScannerDiagnosticKMBase(ClDiagLogger* pLogger, const ClRunFolder& outputFolder, STKMScanTestContext context = {});
    // Switches the library's function log off when a handle exists (a refusal is a debug line),
    // destroys the handle and gives the debug output back.
    ~ClScannerDiagnosticKMBase() override;

    // The family's handle (unknown product id: -103 before anything is loaded), the library loaded,
    // its version and path reported, and a requested function log started. A library that did not
    // load is noted; a later test of the run fails with that same failure without trying again.
    void Initialize() override;
    // The family's scanners; none: -101 "Installed Zelmorix KM Scanner not found.".
    void Enumerate() override;
    unsigned GetDeviceCount() override;
    std::string Open(unsigned nIndex) override;
    void Close() override;
    void ReadVersions() override;

    // Routes the library's function log into path (deleting an old file there first); before
    // Initialize the path is only kept. Refusals throw the library's or the file system's error.
    void EnableFunctionLog(std::filesystem::path path);
    // Stops the function log; without a handle, or in a library a call was left inside, nothing happens.
    void DisableFunctionLog();

    std::int32_t GetProductId() const { return m_nProductId; }
    ClRDKMScanAPIWrapper* GetHandle() const { return m_pHandle.get(); }

protected:
    // The open scanner's image size; a width or height of 0 throws -101 "Failed to get current
    // resolution of Scanner!".
    void RequireImageSize(std::int32_t& nWidth, std::int32_t& nHeight) const;
    // A capture into the bitmap's block; false throws -101 "Failed to get image of Scanner!".
    void CaptureInto(ClBitmap& bitmap, std::uint8_t nDose, std::int8_t nKind) const;

    std::unique_ptr<ClRDKMScanAPIWrapper> m_pHandle;
    std::vector<STKMScannerRecord> m_Scanners;
    std::int32_t m_nProductId = 0;
    std::filesystem::path m_FunctionLogPath;
    STKMScanTestContext m_Context;

private:
    void CreateHandle();
    void LoadScanLibraryOfTheRun() const;
    void ReportLibrary();
    void ReportRawSerial();

    // The run's thread for the library was handed to the library's calls (UseKMScanThread).
    bool m_bThreadHanded = false;
};
