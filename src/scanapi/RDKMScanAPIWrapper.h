#pragma once

// The scanner handle of the KM family on top of the sensor vendor's scan library (g_kmScan). It
// holds the library's device handle, turns every library refusal into a ClException of one text
// form (ThrowScanApiError), retries transient failures once, serialises the calls of one handle
// and names the device by its serial. The families add the device check and the image capture.
// Every call of the library goes through its thread (KMScanCall): one that never returns throws
// ClExLibraryCallHung, or ClRunInterruption::STInterrupted when the run is interrupted meanwhile.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "devicetest/MakersEntry.h"
#include "foundation/ErrorCodes.h"
#include "platform/DynamicLibrary.h"
#include "scanapi/KMCaptureTarget.h"
#include "scanapi/RDPRScanAPIHandleBase.h"
#include "sdk/KM1Wrapper.h"
#include "sdk/KMScanApiAbi.h"

// One scanner the listing found.
struct STKMScannerRecord
{
    std::string strName;         // the serial name
    std::int32_t nInterface = 0; // the library interface to open it on
    std::int32_t nProductId = 0; // 19, 18 or 38

    bool operator==(const STKMScannerRecord&) const = default;
};

class ClRDKMScanAPIWrapper : public ClRDPRScanAPIHandleBase
{
public:
    // Loads the library when this is the first handle (LoadScanLibrary's failure fails the
    // construction). The device is not closed on destruction; the families that need it do.
    explicit ClRDKMScanAPIWrapper(KMScanHandle hDevice);
    ~ClRDKMScanAPIWrapper() override = default;

    // Creates the process-wide library object once; later calls do nothing. Right after the
    // creation it writes "KMScanAPI: <library version>\n" to the debug output when the trace
    // flag is set.
    static void LoadScanLibrary();
    // The loader the library object is created with, when set before the first load.
    static void SetScanLibraryLoader(std::shared_ptr<IDynamicLibrary> pApi);
    // The loaded library file's full path into szBuffer (nSize bytes), as GetPathNameModule gives
    // it; a library not loaded is ClExDynamicLibraryLoadFail -204.
    static std::size_t GetScanLibraryPath(char* szBuffer, std::size_t nSize);
    // Switches the library's function log (szPath: the file, "" closes it); the trace flag
    // follows nLevel != 0. A refusal: "kmSetLoggingFacilityLevel" with -101.
    static void SetLoggingFacilityLevel(std::int32_t nLevel, std::int32_t nEnable, const char* szPath);
    // "<family prefix><serial digits>", e.g. "KM1 01234567" or "GX1 01234567".
    static std::string BuildSerialName(std::uint8_t nModel, KMScanHandle hDevice);
    // Throws ClException "KMScanAPI - <what>:<last error>\n" (the code mapped from the last
    // error) or, without kmScanGetLastError, "KMScanAPI - <what>: ZqvErr: <code>"; the report
    // also goes to the debug output.
    [[noreturn]] static void ThrowScanApiError(const char* szWhat, std::int32_t nCode);
    // Replaces the list by the KM scanners on the library's interfaces, in interface order:
    // nProductIdFilter 0 admits every family, else only the one; with bCalibrationCheck a KM1
    // without stored calibration data stays out. Every device opened is closed again; only the
    // interface query's refusal (and a failing load) reach the caller.
    static void QueryScanners(std::vector<STKMScannerRecord>& scanners, std::int32_t nProductIdFilter,
                              bool bCalibrationCheck);

    KMScanHandle GetHandle() const { return m_hDevice; }

    bool Open(std::int32_t nDeviceIndex, STScannerDescription* pDescription) override;
    bool Close() override;
    bool GetVersionString(char* szBuffer, std::uint32_t* pnLength) override;
    void GetInterfaceNumber(std::int32_t* pnInterface) override;
    void StartBeep(std::uint32_t nPeriodMs, std::uint32_t nCount) override;
    bool SetStatusLED(std::uint32_t nState) override;
    bool SetScanMode(std::int32_t nMode) override;
    void GetImageSize(std::int32_t* pnWidth, std::int32_t* pnHeight) override;
    bool GetSerialNumber(char* szBuffer, std::uint32_t* pnLength) override;
    bool GetExtMemorySize(std::uint16_t* pnSize) override;
    bool ReadExtMemory(std::uint16_t nOffset, std::uint16_t nLength, std::uint8_t* pBuffer) override;
    bool WriteExtMemory(std::uint16_t nOffset, std::uint16_t nLength, std::uint8_t* pBuffer) override;
    void GetApiVersion(char* szBuffer, std::size_t* pnLength) override;

    // Opening on an I/O context needs a library that has kmScanOpenDeviceWithIoContext (else
    // -725 "Unsupported KMScanAPI Version").
    virtual bool OpenWithIoContext(void* pContext);
    virtual bool OpenOnInterface(std::int32_t nInterface);
    // Answers the library's result.
    virtual std::int32_t GetVersionInfo(STScanVersionInfo* pVersion);
    // The family accepts or rejects the opened device (ClException) and sets product id and
    // image size.
    virtual void CheckDevice() = 0;

protected:
    // Calls the library function szEntry with values; a missing function or a 0 result is reported
    // (ThrowScanApiError).
    template <class TFunction, class... TArgs>
    static void CallOrReport(const char* szWhat, std::int32_t nCode, const char* szEntry, TFunction* pfnEntry,
                             TArgs... args)
    {
        if (pfnEntry == nullptr || KMScanCall(szEntry, pfnEntry, args...) == KMSCAN_FAILED)
            ThrowScanApiError(szWhat, nCode);
    }
    // The same for a function that fills record through its last argument: the call fills a copy of
    // its own, which record takes once the call returned.
    template <class TRecord, class TFunction, class... TArgs>
    static void CallOrReportInto(const char* szWhat, std::int32_t nCode, const char* szEntry, TRecord& record,
                                 TFunction* pfnEntry, TArgs... args)
    {
        if (pfnEntry == nullptr)
            ThrowScanApiError(szWhat, nCode);
        auto [nResult, filled] =
            KMScanCallWith(szEntry, record, [pfnEntry = MakersEntry(pfnEntry), args...](TRecord& owned) {
                return pfnEntry(args..., RecordAddress(owned));
            });
        record = std::move(filled);
        if (nResult == KMSCAN_FAILED)
            ThrowScanApiError(szWhat, nCode);
    }
    // attempt() for capture, LED and pin calls: a failure whose last error is 121 is attempted once
    // more before it is reported; bPresent false reports at once.
    template <class TAttempt>
    static void RetryingOnce(const char* szWhat, std::int32_t nCode, bool bPresent, TAttempt attempt)
    {
        if (bPresent) {
            if (attempt() != KMSCAN_FAILED)
                return;
            if (LastErrorAsksRetry() && attempt() != KMSCAN_FAILED)
                return;
        }
        ThrowScanApiError(szWhat, nCode);
    }
    template <class TFunction, class... TArgs>
    static void CallRetryingOnce(const char* szWhat, std::int32_t nCode, const char* szEntry, TFunction* pfnEntry,
                                 TArgs... args)
    {
        RetryingOnce(szWhat, nCode, pfnEntry != nullptr, [&] { return KMScanCall(szEntry, pfnEntry, args...); });
    }
    // A capture by a function that writes the image through its last argument, retried as above, into
    // an image the call owns; target takes it once the call returned.
    template <class TFunction, class... TArgs>
    static void CaptureRetryingOnce(const char* szWhat, const char* szEntry, ClKMCaptureTarget& target,
                                    TFunction* pfnEntry, TArgs... args)
    {
        std::vector<std::uint8_t> pixels;
        RetryingOnce(szWhat, QRK_ERROR_DEVICE_DISCONNECTED, pfnEntry != nullptr, [&] {
            auto [nResult, filled] =
                KMScanCallWith(szEntry, std::vector<std::uint8_t>(target.PixelCount()),
                               [pfnEntry = MakersEntry(pfnEntry), args...](std::vector<std::uint8_t>& owned) {
                                   return pfnEntry(args..., owned.data());
                               });
            pixels = std::move(filled);
            return nResult;
        });
        target.Commit(pixels);
    }
    // Close on a destructor's way: never into a library a call was left inside, never thrown.
    void CloseQuietly() noexcept;

    // Held for the whole of the LED, serial, version-text and capture operations.
    std::mutex& HandleLock() { return m_Lock; }

    KMScanHandle m_hDevice = nullptr;
    STScanDeviceInfo m_DeviceInfo{};
    STScanImageSize m_ImageSize{};
    std::string m_strDeviceName;
    std::uint8_t m_LEDState[2] = {0, 0};

private:
    template <class TRecord>
    static TRecord* RecordAddress(TRecord& record)
    {
        return &record;
    }
    template <class TItem, std::size_t N>
    static TItem* RecordAddress(std::array<TItem, N>& record)
    {
        return record.data();
    }
    static bool LastErrorAsksRetry();
    // The device memory from nOffset on, as long as block, written from block or read into it in a
    // buffer of the call's own; answers the buffer as the call left it. A refusal is reported.
    static std::vector<std::uint8_t> CallExtMemory(const char* szWhat, const char* szEntry, KMScanExtMemoryFn* pfnEntry,
                                                   KMScanHandle hDevice, std::vector<std::uint8_t> block,
                                                   std::uint16_t nOffset);
    // Opening step shared by both openers: info, name, device check; closes on any failure.
    bool CompleteOpen(KMScanHandle hDevice);
    STScanVersionInfo QueryVersion(const char* szWhat);

    std::mutex m_Lock;
};

// Turns an in-memory bottom-up BMP upside down and inverts every byte of its rows (255 - value).
void FlipAndInvertBitmap(void* pBitmap);
