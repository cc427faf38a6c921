/*
 * Drives KM1 scanners: it settles image size and options by model, captures images, and reads the
 * calibration record and information block from the device memory. CheckDevice stores the size
 * that CaptureImage builds its target from, so it has to run before a capture. ReadCalibrationData
 * goes through ClMemoryWindow, which loads only as far as the lengths found so far require, and
 * ParseInfoBlock decodes the information block it returns. HasCalibrationData is a separate probe
 * on a bare handle that reads one fixed span.
 */
#include "scanapi/RDKM1ScanAPIWrapper.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "devicetest/MakersEntry.h"
#include "foundation/CRC32.h"
#include "foundation/Exception.h"
#include "scanapi/KMCaptureTarget.h"

namespace {

// 500 dots per inch expressed in pixels per metre: 500 / 0.0254 = 19685.
constexpr std::int32_t kKM1Resolution500Dpi = 19685;
constexpr std::int32_t kWidth384x800 = 384;
constexpr std::int32_t kHeight384x800 = 800;

// The zero bytes belong to the signatures, so they are compared as 8 raw bytes; a string
// comparison would stop at the first zero.
constexpr std::array<std::uint8_t, 8> kCalibrationSignature{'C', 'A', 'L', 0, 'G', 'E', 'O', 0};
constexpr std::array<std::uint8_t, 8> kInformationSignature{'N', 'F', 'O', 0, '0', '0', '1', 0};

// The memory header: the version at bytes 4..6, the name length at 20, the record's length at
// name length + 21 and the record itself 4 bytes later.
constexpr std::uint64_t kHeaderBytes = 1408;
constexpr std::uint64_t kProbeBytes = 1291;
constexpr std::uint64_t kReadStep = 1024;
constexpr std::size_t kNameLengthAt = 20;
constexpr std::uint64_t kRecordLengthAfterName = 21;
constexpr std::uint64_t kRecordAfterName = 25;

// Information block: date and time at 8..14, the text's length at 15, the text from 17 on.
constexpr std::size_t kInfoDateAt = 8;
constexpr std::size_t kInfoTextLengthAt = 15;
constexpr std::size_t kInfoTextAt = 17;

// Low byte first: the bytes 0x34 0x12 give 0x1234. Callers make sure that two bytes are readable
// at p.
std::uint16_t ReadU16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Low byte first as well. Each byte is widened to unsigned before its shift, so a top byte of 0x80
// or more never reaches a sign bit.
std::uint32_t ReadU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Reads 8 bytes at p without knowing the buffer's end, which is why callers compare the length
// with the signature's size or rely on a fixed minimum.
bool HasSignature(const std::uint8_t* p, const std::array<std::uint8_t, 8>& signature)
{
    return std::equal(signature.begin(), signature.end(), p);
}

// The device memory read piece by piece as far as it is needed, never past the memory's size.
class ClMemoryWindow
{
public:
    // The buffer gets the full memory size at once and is not resized later, so an index into
    // Data() equals the device offset. Bytes not loaded yet read as zero.
    ClMemoryWindow(ClRDKMScanAPIWrapper& handle, std::uint64_t nSize) : m_Handle(handle), m_Buffer(nSize, 0) {}

    const std::uint8_t* Data() const { return m_Buffer.data(); }
    std::uint64_t Size() const { return m_Buffer.size(); }

    // Reads [0, nEnd) at once; false when the library refuses.
    bool ReadStart(std::uint64_t nEnd)
    {
        // There is no bound check here: nEnd must fit the buffer, which ReadCalibrationData
        // ensures by refusing memories under 1408 bytes.
        if (!Read(0, nEnd))
            return false;
        m_nLoaded = nEnd;
        return true;
    }

    // Grows the loaded part in 1024-byte steps, capped at the size, until it reaches nTarget;
    // a target beyond the memory is corrupt data (-39). False when the library refuses.
    bool ExtendTo(std::uint64_t nTarget)
    {
        if (nTarget <= m_nLoaded)
            return true;
        // The loop only computes the end; nothing is read yet. With 1408 bytes loaded, a size of
        // 4096 and a target of 3000, nEnd goes to 2432 and then 3456. With a size of 2000 it stops
        // at 2000, still short of the target, and the next round throws.
        std::uint64_t nEnd = m_nLoaded;
        while (nEnd < nTarget) {
            if (nEnd >= Size())
                throw ClExZelmorix(QRK_ERROR_CORRUPT_DATA);
            nEnd = std::min(nEnd + kReadStep, Size());
        }
        // One read fetches just the missing tail, and m_nLoaded moves only after it succeeded, so
        // a refused read leaves the window as it was.
        if (!Read(m_nLoaded, nEnd - m_nLoaded))
            return false;
        m_nLoaded = nEnd;
        return true;
    }

private:
    bool Read(std::uint64_t nOffset, std::uint64_t nLength)
    {
        try {
            // The 16-bit casts lose nothing, because the window's size itself comes from a 16-bit
            // value.
            return m_Handle.ReadExtMemory(static_cast<std::uint16_t>(nOffset), static_cast<std::uint16_t>(nLength),
                                          m_Buffer.data() + nOffset);
        } catch (const ClExLibraryCallHung&) {
            // A hung call is more than a failed read, so it travels on to the caller instead of
            // becoming false.
            throw;
        } catch (const ClException&) {
            // Reported on the debug output already; the reader decides what a failed read means.
            return false;
        }
    }

    ClRDKMScanAPIWrapper& m_Handle;
    std::vector<std::uint8_t> m_Buffer;
    std::uint64_t m_nLoaded = 0;
};

// Renders bytes 8 to 14 for the error text; the block must hold at least 15 bytes. Each piece is a
// space, two digits and the closing zero, which fills szByte exactly.
std::string HexOfDateBytes(const std::vector<std::uint8_t>& information)
{
    std::string strHex;
    for (std::size_t i = kInfoDateAt; i < kInfoTextLengthAt; ++i) {
        char szByte[4];
        std::snprintf(szByte, sizeof(szByte), " %02x", information[i]);
        strHex += szByte;
    }
    return strHex;
}

} // namespace

ClRDKM1ScanAPIWrapper::ClRDKM1ScanAPIWrapper(bool bOption) : ClRDKMScanAPIWrapper(nullptr), m_bOption(bOption) {}

ClRDKM1ScanAPIWrapper::~ClRDKM1ScanAPIWrapper()
{
    CloseQuietly();
}

void ClRDKM1ScanAPIWrapper::CheckDevice()
{
    switch (m_DeviceInfo.model) {
        case KMSCAN_MODEL_KM1:
        case KMSCAN_MODEL_KM1_REV4:
            // The constructor's option counts for these two models only; the others in this switch
            // run with the flag cleared.
            m_bFlag = m_bOption;
            break;
        case 5:
        case KMSCAN_MODEL_KM1_384X800:
            m_bFlag = false;
            break;
        default:
            throw ClException("device not supported", QRK_ERROR_UNSUPPORTED_FEATURE, false);
    }
    m_nProductId = kProductIdKM1;
    if (m_DeviceInfo.model == KMSCAN_MODEL_KM1_384X800) {
        // This model's size is fixed, 384 * 800 = 307200 in the last field, so the method returns
        // without setting an option or asking the library for a size.
        m_ImageSize = {kWidth384x800, kHeight384x800, kWidth384x800 * kHeight384x800};
        return;
    }
    // The size is queried after the option is set, so if the option influences the size, the
    // stored one matches it.
    CallOrReport("ScanSetOptions failed", QRK_ERROR_INTERNAL, "kmScanSetOptions", g_kmScan.kmScanSetOptions, m_hDevice,
                 5u, m_bFlag ? 4u : 0u);
    CallOrReportInto("Unable to get image size", QRK_ERROR_INTERNAL, "kmScanGetImageSize", m_ImageSize,
                     g_kmScan.kmScanGetImageSize, m_hDevice);
}

bool ClRDKM1ScanAPIWrapper::CaptureImage(void* pBitmap, std::uint8_t nDose, std::int8_t nKind)
{
    const std::lock_guard lock(HandleLock());
    const bool b384x800 = m_DeviceInfo.model == KMSCAN_MODEL_KM1_384X800;
    if (b384x800 && g_kmScan.kmScanGetImageOfSpecificSize == nullptr)
        throw ClException("Invalid version of KMScanAPI.", QRK_ERROR_UNSUPPORTED_FEATURE, false);
    ClKMCaptureTarget target(pBitmap, m_ImageSize);
    // Has to precede the lookup in kModeOfKind: nKind is signed, and a value outside 0 to 2 would
    // index beyond the three entries.
    if (nKind < 0 || nKind > 2)
        throw ClExZelmorix(QRK_ERROR_UNSUPPORTED_FEATURE);
    const std::int32_t nDoseValue = nDose;
    if (b384x800) {
        constexpr std::uint8_t kModeOfKind[] = {129, 0, 132};
        // About 581 and 819 dpi, so the pixels of this model are not square.
        target.SetResolution(22875, 32250);
        CaptureRetryingOnce("kmScanGetImageOfSpecificSize", "kmScanGetImageOfSpecificSize", target,
                            g_kmScan.kmScanGetImageOfSpecificSize, m_hDevice, nDoseValue, kModeOfKind[nKind],
                            m_ImageSize.width, m_ImageSize.height);
    } else {
        target.SetResolution(kKM1Resolution500Dpi, kKM1Resolution500Dpi);
        if (nKind == 2)
            CaptureRetryingOnce("kmScanGetBacklightImage", "kmScanGetBacklightImage", target,
                                g_kmScan.kmScanGetBacklightImage, m_hDevice);
        else
            CaptureRetryingOnce("GetImageByVariableDose", "kmScanGetImageByVariableDose", target,
                                g_kmScan.kmScanGetImageByVariableDose, m_hDevice, nKind == 0 ? nDoseValue : 0);
    }
    // Sends the stored LED state again after the capture. SetStatusLED would not do here, since it
    // returns early when the state equals m_LEDState.
    CallRetryingOnce("ScanSetDiodesStatus", QRK_ERROR_DEVICE_DISCONNECTED, "kmScanSetDiodesStatus",
                     g_kmScan.kmScanSetDiodesStatus, m_hDevice, m_LEDState[0], m_LEDState[1]);
    return true;
}

bool ClRDKM1ScanAPIWrapper::HasCalibrationData(KMScanHandle hDevice)
{
    if (hDevice == nullptr || g_kmScan.kmScanGetExtMemorySize == nullptr || g_kmScan.kmScanRestoreExtMemory == nullptr)
        return false;
    // The library writes into a value owned by the call helper, which hands it back beside the
    // result, so no local of this function is exposed to the call.
    const auto [nSized, nSize] = KMScanCallWith("kmScanGetExtMemorySize", std::int32_t{0},
                                                [pfn = MakersEntry(g_kmScan.kmScanGetExtMemorySize),
                                                 hDevice](std::int32_t& nOwned) { return pfn(hDevice, &nOwned); });
    // The cast to int keeps the comparison signed, so a negative size is turned down too.
    if (nSized == KMSCAN_FAILED || nSize < static_cast<int>(kProbeBytes))
        return false;
    const auto [nRead, buffer] = KMScanCallWith(
        "kmScanRestoreExtMemory", std::array<std::uint8_t, kProbeBytes>{},
        [pfn = MakersEntry(g_kmScan.kmScanRestoreExtMemory), hDevice](std::array<std::uint8_t, kProbeBytes>& owned) {
            return pfn(hDevice, owned.data(), 0, static_cast<std::uint16_t>(kProbeBytes));
        });
    if (nRead == KMSCAN_FAILED)
        return false;
    // The name is at most 255 bytes, so the signature lies inside the 1291 bytes read.
    const std::size_t nStart = buffer[kNameLengthAt] + kRecordAfterName;
    // With the longest name, 255, the record starts at 280 and its signature ends at 288.
    return HasSignature(buffer.data() + nStart, kCalibrationSignature);
}

void ClRDKM1ScanAPIWrapper::ReadCalibrationData(std::vector<std::uint8_t>& calibration,
                                                std::vector<std::uint8_t>& information)
{
    std::uint16_t nSize = 0;
    if (!GetExtMemorySize(&nSize))
        throw ClException("Read EEPROM size", QRK_ERROR_INTERNAL, false);
    // The minimum also covers the length field read below, which ends at offset 280 at the latest.
    if (nSize < kHeaderBytes)
        throw ClException("EEPROM too small", QRK_ERROR_INTERNAL, false);
    ClMemoryWindow memory(*this, nSize);
    if (!memory.ReadStart(kHeaderBytes))
        throw ClExZelmorix(QRK_ERROR_READ_FAIL);
    const std::uint8_t* p = memory.Data();
    // A zero first byte passes as a header without a version; otherwise the version must read
    // "001".
    if (p[4] != 0 && !(p[4] == '0' && p[5] == '0' && p[6] == '1'))
        throw ClException("Unsupported EEPROM header version", QRK_ERROR_VERSION, false);

    // For a name length of 10 the record length sits at 31 and the record starts at 35. A record
    // of 2000 bytes then ends at 2035, past the 1408 bytes loaded, so ExtendTo fetches more.
    const std::uint64_t nName = p[kNameLengthAt];
    const std::uint64_t nStart = nName + kRecordAfterName;
    // The sum is made in 64 bits, so a huge 32-bit length cannot wrap around and slip past the
    // size check.
    const std::uint64_t nEnd = nStart + ReadU32(p + nName + kRecordLengthAfterName);
    if (nEnd > memory.Size())
        throw ClExZelmorix(QRK_ERROR_CORRUPT_DATA);
    if (!memory.ExtendTo(nEnd))
        throw ClExZelmorix(QRK_ERROR_READ_FAIL);
    p = memory.Data();
    // A record shorter than its signature cannot carry it.
    if (nEnd - nStart < kCalibrationSignature.size() || !HasSignature(p + nStart, kCalibrationSignature))
        throw ClException("Invalid calibration data signature", QRK_ERROR_UNEXPECTED_SIGNATURE, false);
    calibration.assign(p + nStart, p + nEnd);
    // Emptied before the block is examined, so the early returns below mean "no block". The
    // calibration record is already filled at that point, also when a later check throws.
    information.clear();

    // Two bytes of length and two of checksum stand between the record and the block.
    const std::uint64_t nInfo = nEnd + 4;
    if (nInfo > memory.Size() || !memory.ExtendTo(nInfo))
        return;
    p = memory.Data();
    const std::uint16_t nLength = ReadU16(p + nEnd);
    // The checksum covers the two length bytes, not the block. A mismatch counts as no block; once
    // it matches, a block is taken to exist and further defects throw.
    std::uint16_t nCrc = 0xFFFF;
    UpdateCrc16(nCrc, p + nEnd, 2);
    if (nCrc != ReadU16(p + nEnd + 2))
        return;
    if (nLength < kInformationSignature.size())
        throw ClExZelmorix(QRK_ERROR_UNEXPECTED_SIGNATURE);
    if (nInfo + nLength > memory.Size())
        throw ClExZelmorix(QRK_ERROR_CORRUPT_DATA);
    if (!memory.ExtendTo(nInfo + nLength))
        throw ClExZelmorix(QRK_ERROR_READ_FAIL);
    p = memory.Data();
    if (!HasSignature(p + nInfo, kInformationSignature))
        throw ClExZelmorix(QRK_ERROR_UNEXPECTED_SIGNATURE);
    information.assign(p + nInfo, p + nInfo + nLength);
}

void ClRDKM1ScanAPIWrapper::ParseInfoBlock(const std::vector<std::uint8_t>& information, std::string& strText,
                                           boost::posix_time::ptime& time)
{
    if (information.size() < kInformationSignature.size() || !HasSignature(information.data(), kInformationSignature))
        throw ClExZelmorix(QRK_ERROR_UNEXPECTED_SIGNATURE);
    // Checked after the signature, so a foreign block and a truncated one give different errors.
    if (information.size() < kInfoTextAt)
        throw ClExZelmorix(QRK_ERROR_CORRUPT_DATA);
    const std::uint8_t* p = information.data();
    // Bytes after the text are tolerated: a text of 5 needs a block of at least 22 bytes.
    const std::uint16_t nTextLength = ReadU16(p + kInfoTextLengthAt);
    if (kInfoTextAt + nTextLength > information.size())
        throw ClExZelmorix(QRK_ERROR_CORRUPT_DATA);

    boost::gregorian::date date;
    try {
        // Year, month and day come from bytes 8-9, 10 and 11. Boost reports an impossible date
        // through exceptions derived from std::out_of_range, which are turned into this program's
        // own type.
        date = boost::gregorian::date(ReadU16(p + kInfoDateAt), p[kInfoDateAt + 2], p[kInfoDateAt + 3]);
    } catch (const std::out_of_range& e) {
        const std::string strMessage =
            std::string("Invalid date: ") + e.what() + " hex: " + HexOfDateBytes(information);
        throw ClException(strMessage.c_str(), QRK_ERROR_PARAM_OUT_OF_RANGE, true);
    }
    // Hour, minute and second: 13, 5, 9 gives (13 * 60 + 5) * 60 + 9 = 47109. Both outputs are
    // written only after the checks above have passed.
    const std::int64_t nSeconds = (std::int64_t{p[12]} * 60 + p[13]) * 60 + p[14];
    time = boost::posix_time::ptime(date) + boost::posix_time::seconds(static_cast<long>(nSeconds));
    strText.assign(reinterpret_cast<const char*>(p + kInfoTextAt), nTextLength);
}
