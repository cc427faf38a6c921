/*
 * Carries what the scanner classes share: loading the scan library once per process, opening and
 * closing devices, memory and version access, and turning library failures into exceptions. The
 * constructor loads the library before an object calls its functions through g_kmScan. The open
 * methods end in CompleteOpen, which stores the handle, reads the device info, builds the serial
 * name and leaves the final say to the subclass's CheckDevice. Failures go through
 * ThrowScanApiError, which replaces the caller's code where it knows the library's last error.
 * m_LEDState remembers the LEDs last sent, so that unchanged requests cost no call.
 */
#include "scanapi/RDKMScanAPIWrapper.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "devicetest/MakersEntry.h"
#include "foundation/Bitmap.h"
#include "foundation/Exception.h"
#include "imaging/FlipKernels.h"
#include "platform/SystemFacts.h"
#include "scanapi/KMScanDebugOutput.h"

namespace {

// The scan library, loaded once per process and kept for good (never destroyed): a library loaded
// once is left to the process's end, which unloads nothing through a loader being torn down.
struct STScanLibrary
{
    std::once_flag once;
    std::unique_ptr<ClZelmorixKM1Wrapper> pLibrary;
    // Read only while the library is being loaded; null selects the default loader.
    std::shared_ptr<IDynamicLibrary> pLoader;
};

STScanLibrary& ScanLibrary()
{
    static auto* const pScanLibrary = new STScanLibrary();
    return *pScanLibrary;
}

// The power-event switch only concerns the embedded edition of the system generation 5, which
// the platform's version record reports through the suite mask.
bool IsEmbeddedGeneration5()
{
    constexpr std::uint16_t kSuiteEmbedded = 0x40;
    const std::optional<STOsVersionRecord> record = CreateLinuxSystemFacts()->VersionRecord();
    // A system without a version record counts as not embedded.
    return record && (record->nSuiteMask & kSuiteEmbedded) != 0 && record->nMajor == 5;
}

// The words 17, 0, 10 with a count of 3 give "17.0.10". The count must not exceed the array behind
// the pointer.
std::string JoinVersion(const std::uint16_t* pnWords, int nCount)
{
    std::string strText;
    for (int i = 0; i < nCount; ++i) {
        if (i > 0)
            strText += '.';
        strText += std::to_string(pnWords[i]);
    }
    return strText;
}

// Translates the library's last error into this program's codes; a value not listed keeps the code
// the caller proposed.
std::int32_t MapLastError(std::int32_t nLastError, std::int32_t nCode)
{
    switch (nLastError) {
        case 19:
            return QRK_ERROR_WRITE_FAIL;
        case 50:
            return QRK_ERROR_UNSUPPORTED_FEATURE;
        case KMSCAN_ERROR_RETRY:
            return QRK_ERROR_IO;
        case 170:
            return QRK_ERROR_DEVICE_DISCONNECTED;
        case 0x20000010:
            return QRK_ERROR_BAD_POINTER;
        default:
            return nCode;
    }
}

// The text protocol: the text and its zero go out only when the capacity exceeds the text's
// length, so the caller's buffer is never written past its capacity.
template <class TLength>
void CheckLengthPointer(const TLength* pnLength)
{
    if (pnLength == nullptr)
        throw ClExZelmorix(QRK_ERROR_BAD_POINTER);
}

template <class TLength>
void CopyTextOut(const std::string& strText, char* szBuffer, TLength* pnLength)
{
    // Saved first, because the next statement overwrites it.
    const TLength nCapacity = *pnLength;
    *pnLength = static_cast<TLength>(strText.size());
    // Tested before the buffer pointer, so a null buffer with capacity 0 fails as too small, with
    // the length already stored.
    if (nCapacity <= strText.size())
        throw ClExZelmorix(QRK_ERROR_SIZE_TOO_SMALL);
    if (szBuffer == nullptr)
        throw ClExZelmorix(QRK_ERROR_BAD_POINTER);
    std::memcpy(szBuffer, strText.c_str(), strText.size() + 1);
}

bool IsSerialText(std::string_view text)
{
    return (text.size() == 7 || text.size() == 8) &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Matches firmware 17.0.10 exactly and 18.0 with any third number.
bool IsGX1Firmware(const STScanVersionInfo& version)
{
    const std::uint16_t* f = version.firmware;
    return (f[0] == 17 && f[1] == 0 && f[2] == 10) || (f[0] == 18 && f[1] == 0);
}

} // namespace

// A handle passed in is stored as it is; nothing is asked of the device here.
ClRDKMScanAPIWrapper::ClRDKMScanAPIWrapper(KMScanHandle hDevice) : m_hDevice(hDevice)
{
    LoadScanLibrary();
}

void ClRDKMScanAPIWrapper::LoadScanLibrary()
{
    bool bCreated = false;
    STScanLibrary& library = ScanLibrary();
    // If loading throws, std::call_once leaves the flag unset, so the next caller tries again.
    // Concurrent callers wait until the load has finished.
    std::call_once(library.once, [&library, &bCreated] {
        std::shared_ptr<IDynamicLibrary> pApi = library.pLoader ? library.pLoader : DefaultDynamicLibraryApi();
        library.pLibrary =
            std::make_unique<ClZelmorixKM1Wrapper>(nullptr, ClZelmorixKM1Wrapper::kLibraryName, std::move(pApi));
        // Set only for the caller whose load succeeded; everyone else returns below and skips the
        // one-time setup.
        bCreated = true;
    });
    if (!bCreated)
        return;
    // The entry is optional: a library without it, or a system that is not embedded, skips the
    // switch. Once it is called, a failure is an error.
    if (g_kmScan.kmScanChangeSystemNotification != nullptr && IsEmbeddedGeneration5() &&
        KMScanCall("kmScanChangeSystemNotification", g_kmScan.kmScanChangeSystemNotification, -1, 0) ==
            KMSCAN_FAILED)
        ThrowScanApiError("Unable to disable power event", QRK_ERROR_INTERNAL);
    if (IsKMScanTraceOn()) {
        STScanVersionInfo version{};
        version.size = sizeof(version);
        // The version serves only the trace line, so a missing entry is no error: the zeroed
        // struct then prints as 0.0.0.0.
        if (g_kmScan.kmScanGetVersion != nullptr) {
            version = KMScanCallWith("kmScanGetVersion", version,
                                     [pfn = MakersEntry(g_kmScan.kmScanGetVersion)](STScanVersionInfo& owned) {
                                         return pfn(nullptr, &owned);
                                     })
                          .second;
        }
        KMScanDebugOutput("KMScanAPI: " + JoinVersion(version.library, 4) + "\n");
    }
}

// Must come before the first load. The loader is consulted only inside the one-time block, so
// setting it later has no effect.
void ClRDKMScanAPIWrapper::SetScanLibraryLoader(std::shared_ptr<IDynamicLibrary> pApi)
{
    ScanLibrary().pLoader = std::move(pApi);
}

// Does not load anything itself: before the first successful load it throws.
std::size_t ClRDKMScanAPIWrapper::GetScanLibraryPath(char* szBuffer, std::size_t nSize)
{
    const STScanLibrary& library = ScanLibrary();
    if (library.pLibrary == nullptr)
        throw ClExDynamicLibraryLoadFail("GetPathNameModule", QRK_ERROR_IO);
    return library.pLibrary->GetPathNameModule(szBuffer, nSize);
}

void ClRDKMScanAPIWrapper::SetLoggingFacilityLevel(std::int32_t nLevel, std::int32_t nEnable, const char* szPath)
{
    LoadScanLibrary();
    // Any level but 0 turns this program's own trace on, whatever nEnable says. It happens before
    // the library call, so it holds even when that call fails.
    SetKMScanTrace(nLevel != 0);
    // The path is the call's own copy; null stays null.
    const std::optional<std::string> path = szPath == nullptr ? std::nullopt : std::optional<std::string>(szPath);
    KMSetLoggingFacilityLevelFn* const pfnEntry = g_kmScan.kmSetLoggingFacilityLevel;
    // A library without this entry ends in the same error as a failed call.
    if (pfnEntry == nullptr ||
        KMScanCallWith(
            "kmSetLoggingFacilityLevel", path,
            [pfnEntry = MakersEntry(pfnEntry), nLevel, nEnable](std::optional<std::string>& owned) {
                return pfnEntry(nLevel, nEnable, owned ? owned->c_str() : nullptr);
            }).first == KMSCAN_FAILED)
        ThrowScanApiError("kmSetLoggingFacilityLevel", QRK_ERROR_INTERNAL);
}

// Always throws. It asks for the last error itself, so call it directly after the failed call,
// before another library call can replace that value. For "GetVersion" and a last error of 170,
// the text is "KMScanAPI - GetVersion:170" and the code QRK_ERROR_DEVICE_DISCONNECTED instead of
// nCode.
void ClRDKMScanAPIWrapper::ThrowScanApiError(const char* szWhat, std::int32_t nCode)
{
    std::string strText = std::string("KMScanAPI - ") + szWhat + ":";
    if (g_kmScan.kmScanGetLastError != nullptr) {
        const std::int32_t nLastError = KMScanCall("kmScanGetLastError", g_kmScan.kmScanGetLastError);
        strText += std::to_string(nLastError) + "\n";
        KMScanDebugOutput(strText);
        nCode = MapLastError(nLastError, nCode);
    } else {
        // Without a last-error entry there is nothing to translate, so the caller's code stands
        // and goes into the text.
        strText += " ZqvErr: " + std::to_string(nCode);
        KMScanDebugOutput(szWhat);
    }
    throw ClException(strText.c_str(), nCode, true);
}

// Says no when the library cannot report a last error.
bool ClRDKMScanAPIWrapper::LastErrorAsksRetry()
{
    return g_kmScan.kmScanGetLastError != nullptr &&
           KMScanCall("kmScanGetLastError", g_kmScan.kmScanGetLastError) == KMSCAN_ERROR_RETRY;
}

std::string ClRDKMScanAPIWrapper::BuildSerialName(std::uint8_t nModel, KMScanHandle hDevice)
{
    // The extra byte stays zero and ends the text when the serial fills all its bytes.
    std::array<std::uint8_t, KMSCAN_SERIAL_BYTES + 1> serial{};
    CallOrReportInto("GetSerialNumber", QRK_ERROR_INTERNAL, "kmScanGetSerialNumber", serial,
                     g_kmScan.kmScanGetSerialNumber, hDevice);
    // Bytes that are all 0xFF are not digits and would be refused below, so '0' characters take
    // their place.
    if (std::all_of(serial.begin(), serial.begin() + KMSCAN_SERIAL_BYTES, [](std::uint8_t b) { return b == 0xFF; }))
        std::fill(serial.begin(), serial.begin() + KMSCAN_SERIAL_BYTES, static_cast<std::uint8_t>('0'));

    std::string strPrefix;
    std::size_t nStart = 0;
    switch (nModel) {
        case KMSCAN_MODEL_KM1:
            strPrefix = "KM1 ";
            break;
        case KMSCAN_MODEL_KM1_REV4:
        case KMSCAN_MODEL_KM1_384X800: {
            STScanVersionInfo version{};
            version.size = sizeof(version);
            CallOrReportInto("kmScanGetVersion", QRK_ERROR_INTERNAL, "kmScanGetVersion", version,
                             g_kmScan.kmScanGetVersion, hDevice);
            // For these two models the firmware decides between the two names, which costs an
            // extra version query; the plain KM1 is named without one.
            strPrefix = IsGX1Firmware(version) ? "GX1 " : "KM1 ";
            break;
        }
        case KMSCAN_MODEL_KM2:
            // The literal 2 takes the place of the first serial byte, which nStart skips:
            // "01234567" becomes "KM2 21234567". The digit check below then sees only the
            // remaining seven characters.
            strPrefix = "KM2 2";
            nStart = 1;
            break;
        case KMSCAN_MODEL_KM10:
            strPrefix = "KM10 ";
            break;
        default:
            throw ClException("Device not supported", QRK_ERROR_INTERNAL, false);
    }
    const std::string strSerial(reinterpret_cast<const char*>(serial.data() + nStart));
    if (!IsSerialText(strSerial))
        throw ClException("Invalid serial", QRK_ERROR_PARAM_OUT_OF_RANGE, false);
    return strPrefix + strSerial;
}

bool ClRDKMScanAPIWrapper::Open(std::int32_t, STScannerDescription*)
{
    throw ClExZelmorix(QRK_ERROR_UNSUPPORTED_FEATURE);
}

// May be called repeatedly: without a device it returns true at once.
bool ClRDKMScanAPIWrapper::Close()
{
    if (m_hDevice == nullptr)
        return true;
    try {
        // Must run while the handle is still valid. Nothing is sent when the LEDs are already
        // recorded as off.
        SetStatusLED(0);
    } catch (const ClExLibraryCallHung&) {
        // After a hung call the close is not attempted, and m_hDevice keeps its value.
        throw;
    } catch (const ClException&) {
        // The device goes away regardless; its LEDs are not worth a failed close.
    }
    // The result is not looked at; the handle is cleared either way.
    KMScanCall("kmScanCloseDevice", g_kmScan.kmScanCloseDevice, m_hDevice);
    m_hDevice = nullptr;
    return true;
}

// Meant for destructors, where an exception must not escape. The two types caught here are
// swallowed; another type would end the program, because the method is noexcept.
void ClRDKMScanAPIWrapper::CloseQuietly() noexcept
{
    // Once a library call has hung, no further one is made, not even to close the device.
    if (IsKMScanHung())
        return;
    try {
        Close();
    } catch (const ClException&) {
        // A close given up on was named where it was given up; the device goes away regardless.
    } catch (const ClRunInterruption::STInterrupted&) {
    }
}

STScanVersionInfo ClRDKMScanAPIWrapper::QueryVersion(const char* szWhat)
{
    STScanVersionInfo version{};
    version.size = sizeof(version);
    CallOrReportInto(szWhat, QRK_ERROR_INTERNAL, "kmScanGetVersion", version, g_kmScan.kmScanGetVersion, m_hDevice);
    return version;
}

bool ClRDKMScanAPIWrapper::GetVersionString(char* szBuffer, std::uint32_t* pnLength)
{
    const std::lock_guard lock(m_Lock);
    CheckLengthPointer(pnLength);
    const STScanVersionInfo version = QueryVersion("GetVersion");
    const std::string strText = " HW: " + JoinVersion(version.hardware, 3) +
                                " FW: " + JoinVersion(version.firmware, 3) +
                                " LIB: " + JoinVersion(version.library, 4) + " FPGA: 0.0.0.0";
    CopyTextOut(strText, szBuffer, pnLength);
    return true;
}

void ClRDKMScanAPIWrapper::GetInterfaceNumber(std::int32_t* pnInterface)
{
    if (pnInterface == nullptr)
        throw ClExZelmorix(QRK_ERROR_BAD_POINTER);
    *pnInterface = m_nInterfaceNumber;
}

void ClRDKMScanAPIWrapper::StartBeep(std::uint32_t, std::uint32_t)
{
    throw ClExZelmorix(QRK_ERROR_UNSUPPORTED_FEATURE);
}

bool ClRDKMScanAPIWrapper::SetStatusLED(std::uint32_t nState)
{
    constexpr std::uint8_t kOn = 255;
    const std::lock_guard lock(m_Lock);
    if (nState > 3)
        throw ClExZelmorix(QRK_ERROR_PARAM_OUT_OF_RANGE);
    // Bit 1 drives the first LED and bit 0 the second, fully on or off: a state of 2 sends 255 and
    // 0.
    const std::uint8_t nFirst = (nState & 2) != 0 ? kOn : 0;
    const std::uint8_t nSecond = (nState & 1) != 0 ? kOn : 0;
    if (nFirst == m_LEDState[0] && nSecond == m_LEDState[1])
        return true;
    CallRetryingOnce("SetDiodesStatus", QRK_ERROR_DEVICE_DISCONNECTED, "kmScanSetDiodesStatus",
                     g_kmScan.kmScanSetDiodesStatus, m_hDevice, nFirst, nSecond);
    // Recorded only after the call went through. If it throws, the old state remains, and the same
    // request is sent again next time.
    m_LEDState[0] = nFirst;
    m_LEDState[1] = nSecond;
    return true;
}

bool ClRDKMScanAPIWrapper::SetScanMode(std::int32_t)
{
    throw ClExZelmorix(QRK_ERROR_UNSUPPORTED_FEATURE);
}

// Reports the size stored by the subclass's CheckDevice or SetScanMode, without asking the device.
void ClRDKMScanAPIWrapper::GetImageSize(std::int32_t* pnWidth, std::int32_t* pnHeight)
{
    if (pnWidth == nullptr || pnHeight == nullptr)
        throw ClExZelmorix(QRK_ERROR_BAD_POINTER);
    *pnWidth = m_ImageSize.width;
    *pnHeight = m_ImageSize.height;
}

// Returns the name CompleteOpen stored, prefix included, such as "KM1 1234567"; the device is not
// asked again.
bool ClRDKMScanAPIWrapper::GetSerialNumber(char* szBuffer, std::uint32_t* pnLength)
{
    const std::lock_guard lock(m_Lock);
    CheckLengthPointer(pnLength);
    CopyTextOut(m_strDeviceName, szBuffer, pnLength);
    return true;
}

bool ClRDKMScanAPIWrapper::GetExtMemorySize(std::uint16_t* pnSize)
{
    if (pnSize == nullptr)
        throw ClExZelmorix(QRK_ERROR_BAD_POINTER);
    // The library reports 32 bits while memory offsets have 16, so a size of 65536 is already
    // refused below.
    std::int32_t nSize = 0;
    CallOrReportInto("ScanGetExtMemorySize", QRK_ERROR_INTERNAL, "kmScanGetExtMemorySize", nSize,
                     g_kmScan.kmScanGetExtMemorySize, m_hDevice);
    // A negative size is as far out of range as one above the 16-bit offsets.
    if (nSize < 0 || nSize > std::numeric_limits<std::uint16_t>::max())
        throw ClExZelmorix(QRK_ERROR_PARAM_OUT_OF_RANGE);
    *pnSize = static_cast<std::uint16_t>(nSize);
    return true;
}

bool ClRDKMScanAPIWrapper::ReadExtMemory(std::uint16_t nOffset, std::uint16_t nLength, std::uint8_t* pBuffer)
{
    if (pBuffer == nullptr)
        throw ClExZelmorix(QRK_ERROR_BAD_POINTER);
    // The library fills a vector of its own, copied out only after success, so a failed read
    // leaves the caller's buffer untouched.
    const std::vector<std::uint8_t> read =
        CallExtMemory("ScanRestoreExtMemory", "kmScanRestoreExtMemory", g_kmScan.kmScanRestoreExtMemory, m_hDevice,
                      std::vector<std::uint8_t>(nLength), nOffset);
    std::copy(read.begin(), read.end(), pBuffer);
    return true;
}

bool ClRDKMScanAPIWrapper::WriteExtMemory(std::uint16_t nOffset, std::uint16_t nLength, std::uint8_t* pBuffer)
{
    if (pBuffer == nullptr)
        throw ClExZelmorix(QRK_ERROR_BAD_POINTER);
    // Sends a copy of the caller's bytes; what comes back in the block is ignored.
    CallExtMemory("ScanSaveExtMemory", "kmScanSaveExtMemory", g_kmScan.kmScanSaveExtMemory, m_hDevice,
                  std::vector<std::uint8_t>(pBuffer, pBuffer + nLength), nOffset);
    return true;
}

void ClRDKMScanAPIWrapper::GetApiVersion(char* szBuffer, std::size_t* pnLength)
{
    const std::lock_guard lock(m_Lock);
    CheckLengthPointer(pnLength);
    const STScanVersionInfo version = QueryVersion("GetVersion");
    CopyTextOut(JoinVersion(version.library, 4), szBuffer, pnLength);
}

// Shared by reading and writing: the block goes in by value, the library works on it, and it is
// returned. For a read only its size matters on the way in.
std::vector<std::uint8_t> ClRDKMScanAPIWrapper::CallExtMemory(const char* szWhat, const char* szEntry,
                                                             KMScanExtMemoryFn* pfnEntry, KMScanHandle hDevice,
                                                             std::vector<std::uint8_t> block, std::uint16_t nOffset)
{
    if (pfnEntry == nullptr)
        ThrowScanApiError(szWhat, QRK_ERROR_INTERNAL);
    auto [nResult, left] =
        KMScanCallWith(szEntry, std::move(block),
                       [pfnEntry = MakersEntry(pfnEntry), hDevice, nOffset](std::vector<std::uint8_t>& owned) {
                           // The cast is exact for both callers, which size the block from a
                           // 16-bit length.
                           return pfnEntry(hDevice, owned.data(), nOffset, static_cast<std::uint16_t>(owned.size()));
                       });
    if (nResult == KMSCAN_FAILED)
        ThrowScanApiError(szWhat, QRK_ERROR_INTERNAL);
    // A structured binding is not moved implicitly on return, so without std::move the block would
    // be copied.
    return std::move(left);
}

bool ClRDKMScanAPIWrapper::OpenWithIoContext(void* pContext)
{
    // A library without this entry is reported as a version problem before the null pointer could
    // be called.
    if (g_kmScan.kmScanOpenDeviceWithIoContext == nullptr)
        throw ClException("Unsupported KMScanAPI Version", QRK_ERROR_VERSION, false);
    return CompleteOpen(
        KMScanCall("kmScanOpenDeviceWithIoContext", g_kmScan.kmScanOpenDeviceWithIoContext, pContext));
}

bool ClRDKMScanAPIWrapper::OpenOnInterface(std::int32_t nInterface)
{
    return CompleteOpen(KMScanCall("kmScanOpenDeviceOnInterface", g_kmScan.kmScanOpenDeviceOnInterface, nInterface));
}

// Every failure once the library gave a device closes it again: the device info and the serial
// name fail for devices no family takes (model 5), and the handle would otherwise keep them open.
bool ClRDKMScanAPIWrapper::CompleteOpen(KMScanHandle hDevice)
{
    // Throws before m_hDevice is touched, so a failed open leaves the object's handle as it was.
    if (hDevice == nullptr)
        ThrowScanApiError("Unable to open device", QRK_ERROR_INTERNAL);
    // Stored before the queries, because CheckDevice works on the member and Close needs it to
    // release the device on failure.
    m_hDevice = hDevice;
    try {
        // Clears what an earlier device left behind before the size field is set for the call.
        m_DeviceInfo = STScanDeviceInfo{};
        m_DeviceInfo.size = sizeof(STScanDeviceInfo);
        CallOrReportInto("Unable to get device info", QRK_ERROR_INTERNAL, "kmScanGetDeviceInfo", m_DeviceInfo,
                         g_kmScan.kmScanGetDeviceInfo, m_hDevice);
        m_strDeviceName = BuildSerialName(m_DeviceInfo.model, m_hDevice);
        CheckDevice();
    } catch (const ClExLibraryCallHung&) {
        // Close would call into the library again, so after a hung call the error just moves on
        // and the handle stays set.
        throw;
    } catch (const ClException&) {
        // Close swallows an ordinary LED failure itself, so the error rethrown here is the one
        // that stopped the opening.
        Close();
        throw;
    }
    return true;
}

std::int32_t ClRDKMScanAPIWrapper::GetVersionInfo(STScanVersionInfo* pVersion)
{
    if (pVersion == nullptr)
        throw ClExZelmorix(QRK_ERROR_BAD_POINTER);
    *pVersion = STScanVersionInfo{};
    pVersion->size = sizeof(STScanVersionInfo);
    // Starting from the failure value sends a missing entry into the throw below. By then the
    // caller's struct has already been reset.
    std::int32_t nResult = KMSCAN_FAILED;
    if (g_kmScan.kmScanGetVersion != nullptr) {
        std::tie(nResult, *pVersion) =
            KMScanCallWith("kmScanGetVersion", *pVersion,
                           [pfn = MakersEntry(g_kmScan.kmScanGetVersion),
                            hDevice = m_hDevice](STScanVersionInfo& owned) { return pfn(hDevice, &owned); });
    }
    if (nResult == KMSCAN_FAILED)
        ThrowScanApiError("GetVersion", QRK_ERROR_INTERNAL);
    return nResult;
}

void FlipAndInvertBitmap(void* pBitmap)
{
    ClBitmap bitmap;
    bitmap.AttachMemory(pBitmap, 0);
    const BITMAPINFOHEADER& header = *bitmap.GetHeader();
    const std::uint64_t nStride = ClBitmap::StrideOf(header.biBitCount, header.biWidth);
    // Expects a positive biHeight, the bottom-up layout: the value becomes an unsigned row count,
    // and the rows are changed in place.
    const auto nHeight = static_cast<std::uint64_t>(header.biHeight);
    zx::imaging::FlipAndInvertRows(bitmap.GetPixels(), nStride, nHeight, zx::imaging::KernelPath::Vector);
}
