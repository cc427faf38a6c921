/*
 * Tests KM1 scanners by driving them directly and calibrating in the program's own image code. Run
 * lists the devices and takes them one at a time: Open probes for the shortest connection time-out
 * that works and reopens the scanner with it, the versions are judged against revision and serial
 * number, and CheckDevice loads the stored calibration into m_pCalibrator, which CaptureCalibrated
 * needs. m_Firmware and m_Hardware must have been read before the revision and calibration checks
 * use them. Findings are logged and gathered in m_nStatus, so one bad device does not end the run.
 */
#include "scanapi/ScannerDiagnosticKM1Raw.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <boost/format.hpp>

#include "calibration/IpCalibrateSensor2R2.h"
#include "calibration/IpKM1MaskR2.h"
#include "foundation/Bitmap.h"
#include "foundation/ErrorCodes.h"
#include "foundation/FpImage.h"
#include "foundation/MemStream.h"
#include "imaging/IpInvert.h"
#include "imaging/TpIp1To1.h"
#include "imaging/TpIp2To1.h"
#include "scanapi/KM1StoredCalibration.h"
#include "usb/KM1Scanner.h"

namespace {

// Ascending order matters: FindConnectionTimeout returns the first value that works, which is then
// the shortest, and falls back to the last one.
constexpr std::array<std::uint32_t, 10> kConnectionTimeouts = {1000, 2000, 3000, 4000, 5000,
                                                               6000, 7000, 8000, 9000, 10000};
constexpr std::uint8_t kKM1RawDose = 60;
constexpr int kRawKindVariableDose = 0;
constexpr int kRawKindDark = 1;
constexpr std::uint8_t kFullBrightness = 0;
// Firmware 18.0.b: below build 51 a scanner with control bytes needs an update, below 35 its
// control bytes stand in the EEPROM.
constexpr std::int32_t kUpdateBelowBuild = 51;
constexpr std::int32_t kEepromControlBelowBuild = 35;
// Offset 2047 is the last byte of a 2048-byte EEPROM image, so a second control byte exists only
// when the scanner returns more than 2048 bytes.
constexpr std::size_t kEepromControlAt = 2047;

std::string VersionText(const KM1Version& version)
{
    return (boost::format("%d.%d.%d") % version[0] % version[1] % version[2]).str();
}

// Only the third number is compared with the limit, the first two must be exactly 18.0: with limit
// 35, 18.0.34 is below, while 18.0.35, 18.1.2 and 17.0.9 are not.
bool IsFirmware18Below(const KM1Version& firmware, std::int32_t nBuild)
{
    return firmware[0] == 18 && firmware[1] == 0 && firmware[2] < nBuild;
}

// Runs one probe step; a failure names the step.
template <class TStep>
void ProbeStep(const char* szStep, TStep step)
{
    try {
        step();
    } catch (const ClException& e) {
        throw ClScannerDiagnosticKM1Raw::ClTestException(szStep, e);
    }
}

// The revision an outcome of the serial table stands for.
enum class ERevision
{
    eStandard,
    eRevision30,
    eRevision31,
    eRevision32,
    eRevision32Undetected,
    eMismatch,
};

// One serial prefix: which firmware age contradicts it, and the revision above and up to the
// serial limit.
struct STSerialRow
{
    unsigned nPrefix;
    // The firmware age that contradicts the prefix: true for firmware before 19, false for newer.
    // Without a value neither age does.
    std::optional<bool> mismatchForOlder;
    std::uint64_t nLimit;
    ERevision eAbove;
    ERevision eUpTo;
};

// Prefixes 25 and 26 belong with firmware before 19, prefixes 27 to 29 with 19 and later. Prefix
// 24 goes with both and is the standard revision whatever the number, so its limit of 0 decides
// nothing.
constexpr STSerialRow kSerialRows[] = {
    {24, std::nullopt, 0, ERevision::eStandard, ERevision::eStandard},
    {25, false, 25002000, ERevision::eRevision32Undetected, ERevision::eRevision30},
    {26, false, 26013050, ERevision::eRevision32, ERevision::eRevision30},
    {27, true, 27004000, ERevision::eRevision32, ERevision::eRevision31},
    {28, true, 28009000, ERevision::eRevision32, ERevision::eRevision31},
    {29, true, 29002049, ERevision::eRevision32, ERevision::eRevision31},
};

// Guards DecimalValue, which subtracts '0' without looking at the character; an empty text is not
// a number either.
bool IsDecimal(const std::string& strText)
{
    return !strText.empty() && std::all_of(strText.begin(), strText.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The decimal number, saturated instead of wrapping for serials too long for 64 bits.
std::uint64_t DecimalValue(const std::string& strText)
{
    std::uint64_t nValue = 0;
    for (const char c : strText) {
        const auto nDigit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since the unsigned product would wrap unnoticed. After
        // 1844674407370955161 a digit 5 still fits and gives the 64-bit maximum; for a digit 6 the
        // bound drops to 1844674407370955160 and the result saturates.
        if (nValue > (std::numeric_limits<std::uint64_t>::max() - nDigit) / 10)
            return std::numeric_limits<std::uint64_t>::max();
        nValue = nValue * 10 + nDigit;
    }
    return nValue;
}

std::string HexDump(const std::string& strText, const char* szByteFormat)
{
    std::string strHex;
    for (const char c : strText) {
        char szByte[8];
        // The step through unsigned char keeps a byte such as 0xE9 at two digits; where char is
        // signed, it would otherwise widen to ffffffe9.
        std::snprintf(szByte, sizeof szByte, szByteFormat, unsigned{static_cast<unsigned char>(c)});
        strHex += szByte;
    }
    return strHex;
}

} // namespace

ClScannerDiagnosticKM1Raw::ClTestException::ClTestException(const char* szStep, const ClException& caught)
    : ClException(caught)
{
    // Rewrites the text of this copy from the caught exception's own text, which stays unchanged
    // meanwhile, e.g. "CaptureImage: <text>".
    Format("%s: %s", szStep, caught.GetMessageText());
}

ClScannerDiagnosticKM1Raw::ClScannerDiagnosticKM1Raw(ClDiagLogger* pReport, const ClRunFolder& outputFolder,
                                                     const Platform& platform)
    : ClScannerDiagnosticBase(pReport, outputFolder), m_Platform(platform)
{
    m_strFilePrefix = "RAW";
}

ClScannerDiagnosticKM1Raw::~ClScannerDiagnosticKM1Raw() = default;

// Each device has its own try block: a ClException is logged, marks the run as failed and still
// reaches Close, after which the next device follows. An interruption is different: it closes
// through CloseInterrupted and leaves the loop by the rethrow.
EDiagResult ClScannerDiagnosticKM1Raw::Run()
{
    m_nStatus = eDiagPassed;
    Enumerate();
    for (unsigned nIndex = 0; nIndex < GetDeviceCount(); ++nIndex) {
        EndIfInterrupted();
        try {
            m_strDeviceName = Open(nIndex);
            ReadVersions();
            const EDiagResult nCheck = CheckDevice();
            SetStatus(nCheck);
            if (nCheck != eDiagPassed && nCheck != eDiagNotApplicable)
                continue;
            ClBitmap bitmap;
            Capture(bitmap);
            // An empty bitmap is a capture that delivered nothing to save; it is passed over
            // without a message.
            if (!bitmap.IsEmpty()) {
                SaveImageFile(bitmap, GetCapturedFileName(m_strDeviceName), "Captured " + m_strDeviceName);
            }
        } catch (const ClException& e) {
            m_pLogger->LogError(e.what());
            SetStatus(eDiagFailed);
        } catch (const ClRunInterruption::STInterrupted&) {
            CloseInterrupted();
            throw;
        }
        Close();
    }
    return m_nStatus;
}

void ClScannerDiagnosticKM1Raw::Enumerate()
{
    ClKM1Scanner lister(m_Platform);
    // The lister lives only for this call; what the run needs afterwards is the entries in
    // m_Devices.
    lister.EnumerateScanners(m_Devices, ClKM1Scanner::kAllKM1, true, false);
}

unsigned ClScannerDiagnosticKM1Raw::GetDeviceCount()
{
    return static_cast<unsigned>(m_Devices.size());
}

std::string ClScannerDiagnosticKM1Raw::Open(unsigned nIndex)
{
    // nIndex must be below GetDeviceCount, as std::next does not check the end of the list.
    const STUSBDeviceEntry& entry = *std::next(m_Devices.begin(), nIndex);
    // Set here and not only by Run's assignment from the return value, which does not happen when
    // the opening below throws.
    m_strDeviceName = entry.m_strSerialNumber;
    m_pLogger->WriteHtmlTitle(m_strDeviceName);
    // The probe runs first, as the argument of the opening. The scanner it leaves open on success
    // is dropped by OpenScanner and opened afresh with the time-out found.
    OpenScanner(entry, FindConnectionTimeout(entry));
    return entry.m_strSerialNumber;
}

void ClScannerDiagnosticKM1Raw::Close()
{
    // Also reached after a failed device, when either pointer may already be empty; reset accepts
    // that.
    m_pScanner.reset();
    m_pCalibrator.reset();
    m_pLogger->LogInfo("Successful closed KM Scanner.");
}

// Opens the scanner anew for each time-out and puts it through version, calibration and capture;
// the first value that survives all three is returned. If 1000 and 2000 ms fail and 3000 ms works,
// the log gets two warnings and one success line. If none works, the status becomes failed, yet
// 10000 is returned and Open still tries the device with it.
std::uint32_t ClScannerDiagnosticKM1Raw::FindConnectionTimeout(const STUSBDeviceEntry& entry)
{
    m_pLogger->LogInfo("Test Scanner connection timeout: ");
    for (const std::uint32_t nTimeout : kConnectionTimeouts) {
        // A scanner that never answers holds each try for its whole time-out.
        EndIfInterrupted();
        try {
            // Released before the new object is made: the assignment alone would construct the
            // second scanner while the first still existed.
            m_pScanner.reset();
            m_pScanner = std::make_unique<ClKM1Scanner>(m_Platform);
            m_pScanner->Open(entry, nTimeout);
            TestReadVersion();
            TestReadCalibration();
            TestCapture();
            m_pLogger->LogInfo((boost::format("Success (%1% ms)") % nTimeout).str());
            return nTimeout;
        } catch (const ClException& e) {
            m_pLogger->LogWarning((boost::format("timeout (%1% ms) - %2%") % nTimeout % e.GetMessageText()).str());
            m_pScanner.reset();
        }
    }
    m_pLogger->LogError("No suitable connection timout found");
    SetStatus(eDiagFailed);
    return kConnectionTimeouts.back();
}

void ClScannerDiagnosticKM1Raw::TestReadVersion()
{
    ProbeStep("ReadVersion", [this] {
        m_pScanner->GetVersion(0, m_Firmware);
        m_pScanner->GetVersion(1, m_Hardware);
    });
}

void ClScannerDiagnosticKM1Raw::TestReadCalibration()
{
    ProbeStep("ReadCalibration", [this] {
        // Both buffers are thrown away; the probe only asks whether the read gets through within
        // the time-out. CheckCalibration reads the data again for use.
        std::vector<std::uint8_t> calibration;
        std::vector<std::uint8_t> information;
        m_pScanner->ReadCalibrationData(calibration, information);
    });
}

// Mirrors the LED and frame sequence of a real capture in small, and discards the frames. The size
// query shares the first step, so its failure is reported under "SetStatusLED" too.
void ClScannerDiagnosticKM1Raw::TestCapture()
{
    std::int32_t nWidth = 0;
    std::int32_t nHeight = 0;
    ProbeStep("SetStatusLED", [&] {
        m_pScanner->SetStatusLED(3, kFullBrightness);
        m_pScanner->GetImageSize(nWidth, nHeight);
    });
    ProbeStep("CaptureImage", [&] {
        ClBitmap variableDose;
        variableDose.Create(nWidth, nHeight, 8, 0);
        ClBitmap dark(variableDose, true);
        CaptureFrame(variableDose, kRawKindVariableDose);
        CaptureFrame(dark, kRawKindDark);
    });
    ProbeStep("SetStatusLED2", [this] { m_pScanner->SetStatusLED(0, kFullBrightness); });
}

// Third-revision scanners take a different capture call, so both the probe and the real capture go
// through here. The bitmap must already have its final size, because its DIB size is passed along
// as the room available.
void ClScannerDiagnosticKM1Raw::CaptureFrame(ClBitmap& bitmap, int nKind)
{
    if (m_pScanner->IsRevision3())
        m_pScanner->CaptureImageOfSpecificSize(bitmap.GetHeader(), bitmap.GetDibSize(), kKM1RawDose, nKind);
    else
        m_pScanner->CaptureImage(bitmap.GetHeader(), bitmap.GetDibSize(), kKM1RawDose, nKind);
}

void ClScannerDiagnosticKM1Raw::OpenScanner(const STUSBDeviceEntry& entry, std::uint32_t nTimeoutMs)
{
    m_pScanner.reset();
    m_pScanner = std::make_unique<ClKM1Scanner>(m_Platform);
    try {
        m_pScanner->Open(entry, nTimeoutMs);
    } catch (const ClException&) {
        const std::string strText = (boost::format("Failed to open Zelmorix KM Scanner [%d]") % entry.m_nIndex).str();
        // Replaces the scanner's own error by one text with the entry's index; Run logs it and
        // goes on to Close, which drops the unopened object.
        throw ClException(strText.c_str(), QRK_ERROR_INTERNAL, true);
    }
    // Comes after the try block so that only a device that really opened is noted.
    NoteOpenedDevice({entry.m_usVendorId, entry.m_usProductId});
    std::string strSerial;
    m_pScanner->GetSerialNumber(strSerial);
    m_pLogger->LogInfo((boost::format("Successful opened KM Scanner [%d] SN: %s") % entry.m_nIndex % strSerial).str());
}

// Lifts the status to a warning but never lowers it: a failure found earlier stays a failure.
void ClScannerDiagnosticKM1Raw::RaiseToWarning()
{
    if (m_nStatus != eDiagFailed && m_nStatus != eDiagWarning)
        m_nStatus = eDiagWarning;
}

void ClScannerDiagnosticKM1Raw::ReportVersions()
{
    // Read anew on the finally opened scanner, and before CheckRevision, which decides by these
    // two members.
    m_pScanner->GetVersion(0, m_Firmware);
    m_pScanner->GetVersion(1, m_Hardware);
    m_pLogger->LogInfo("Scanner versions:");
    m_pLogger->LogInfo("  Hardware: " + VersionText(m_Hardware));
    m_pLogger->LogInfo("  Firmware: " + VersionText(m_Firmware));
    // Both conditions are needed: firmware 18.0.50 with control detected warns, 18.0.51 does not,
    // nor does 18.0.50 without control.
    if (m_pScanner->IsControlDetected() && IsFirmware18Below(m_Firmware, kUpdateBelowBuild)) {
        m_pLogger->LogWarning(
            "A firmware update is strongly recommended! Please contact our Support-Team for more information.");
        RaiseToWarning();
    }
    CheckRevision();
}

// Hardware below 6 can only be first or second revision and is settled by the scanner's own
// answer. From 6 on it must be the third; a mismatch fails the status, but the finer check still
// runs. Firmware below 19 is judged by serial as older. With newer firmware, hardware 6.0.2 is
// revision 3.0 without a look at the serial, whereas 6.0.3 or 6.1.0 goes to the serial table.
void ClScannerDiagnosticKM1Raw::CheckRevision()
{
    if (m_Hardware[0] < 6) {
        if (m_pScanner->IsRevision1()) {
            m_pLogger->LogInfo("  Revision: 1st");
        } else if (m_pScanner->IsRevision2()) {
            m_pLogger->LogInfo("  Revision: 2nd");
        } else {
            m_pLogger->LogError("  Revision missmatch: 1st/2nd");
            SetStatus(eDiagFailed);
        }
        return;
    }
    if (!m_pScanner->IsRevision3()) {
        m_pLogger->LogError("  Revision missmatch: 3rd");
        SetStatus(eDiagFailed);
    }
    if (m_Firmware[0] < 19) {
        CheckRevisionBySerial(true);
    } else if (m_Hardware[1] == 0 && m_Hardware[2] < 3) {
        if (m_pScanner->IsControlDetected()) {
            m_pLogger->LogWarning("  Revision: 3.0 (control detected)");
            RaiseToWarning();
        } else {
            m_pLogger->LogInfo("  Revision: 3.0");
        }
    } else {
        CheckRevisionBySerial(false);
    }
}

void ClScannerDiagnosticKM1Raw::CheckRevisionBySerial(bool bOlderFirmware)
{
    std::string strSerial;
    m_pScanner->GetSerialNumber(strSerial);
    if (!IsDecimal(strSerial)) {
        // Shown as hex because the text may hold characters that do not print; "1A" appears as "
        // 31 41".
        const std::string strText = "Invalid serial - hex: " + HexDump(strSerial, " %02x");
        throw ClException(strText.c_str(), QRK_ERROR_CORRUPT_BYTECODE, true);
    }
    const std::uint64_t nSerial = DecimalValue(strSerial);
    // substr accepts a serial shorter than two digits: "7" gives prefix 7, which has no row and
    // ends as an unknown serial number.
    const auto nPrefix = static_cast<unsigned>(DecimalValue(strSerial.substr(0, 2)));
    const bool bControl = m_pScanner->IsControlDetected();

    const auto* pRow = std::find_if(std::begin(kSerialRows), std::end(kSerialRows),
                                    [nPrefix](const STSerialRow& row) { return row.nPrefix == nPrefix; });
    ERevision eRevision = ERevision::eMismatch;
    if (pRow == std::end(kSerialRows)) {
        m_pLogger->LogWarning("  Revision: Unknown Serial Number - " + strSerial);
        RaiseToWarning();
        return;
    }
    // Equal means the firmware age contradicts the prefix and eMismatch stays; an optional without
    // a value is unequal to both true and false. With older firmware, 26013050 is still revision
    // 3.0 and 26013051 is 3.2, while 27004001 is a mismatch; with newer firmware 27004001 is 3.2.
    if (pRow->mismatchForOlder != bOlderFirmware)
        eRevision = nSerial > pRow->nLimit ? pRow->eAbove : pRow->eUpTo;

    const auto logLine = [&](bool bWarning, const char* szLine) {
        if (bWarning) {
            m_pLogger->LogWarning(szLine);
            RaiseToWarning();
        } else {
            m_pLogger->LogInfo(szLine);
        }
    };
    switch (eRevision) {
        case ERevision::eStandard:
            logLine(false, "  Revision: 3.2 (std)");
            break;
        case ERevision::eRevision30:
            // Revisions 3.0 and 3.1 are expected without control, so detecting it is the warning.
            // For 3.2 below it is the other way round, hence the negated flag there.
            logLine(bControl, bControl ? "  Revision: 3.0 (control detected)" : "  Revision: 3.0");
            break;
        case ERevision::eRevision31:
            logLine(bControl, bControl ? "  Revision: 3.1 (control detected)" : "  Revision: 3.1");
            break;
        case ERevision::eRevision32:
            logLine(!bControl, bControl ? "  Revision: 3.2" : "  Revision: 3.2 (no 3.2 control detected)");
            break;
        case ERevision::eRevision32Undetected:
            logLine(!bControl, bControl ? "  Revision: 3.2" : "  Revision: 3.2 (control undetected)");
            break;
        case ERevision::eMismatch:
            logLine(true, "  Revision: Serial Number does not match Scanner Type");
            break;
    }
}

void ClScannerDiagnosticKM1Raw::ReportControlBytes()
{
    // A scanner without control bytes is normal: nothing is read, logged or lowered in status.
    if (!m_pScanner->GetDeviceInfo().HasControlBytes())
        return;
    std::vector<std::uint8_t> bytes;
    m_pScanner->ReadControlBytes(bytes);
    m_pLogger->LogInfo("Ctrl: " + HexDump(std::string(bytes.begin(), bytes.end()), "%02x"));
}

// The control bytes are only reported; the result comes from CheckCalibration, which answers
// passed or throws.
EDiagResult ClScannerDiagnosticKM1Raw::CheckDevice()
{
    ReportControlBytes();
    return CheckCalibration();
}

EDiagResult ClScannerDiagnosticKM1Raw::CheckCalibration()
{
    std::vector<std::uint8_t> calibration;
    std::vector<std::uint8_t> information;
    m_pScanner->ReadCalibrationData(calibration, information);
    ReportStoredCalibration(*m_pLogger, calibration, information);
    ClMemStream stream(calibration.data(), calibration.size(), false);
    m_pCalibrator.reset();
    // Every device gets a fresh calibrator, so no data of the scanner tested before can reach its
    // images. If Read throws, Run does not get as far as the capture.
    m_pCalibrator = std::make_unique<ClIpCalibrateSensor2R2>();
    m_pCalibrator->Read(stream);
    m_pLogger->LogInfo("Calibration data set");

    if (IsFirmware18Below(m_Firmware, kEepromControlBelowBuild)) {
        std::vector<std::uint8_t> eeprom;
        m_pScanner->ReadEEPROM(eeprom);
        ReportStoredControlBytes(eeprom);
    }
    return eDiagPassed;
}

// Tells three sizes apart so that no byte past the end is read: up to 2047 bytes the control byte
// is absent and a warning follows, exactly 2048 holds one, anything longer holds two.
void ClScannerDiagnosticKM1Raw::ReportStoredControlBytes(const std::vector<std::uint8_t>& eeprom)
{
    // The longest line, "Control bytes: FF FF", takes 20 characters and the terminating zero.
    char szLine[32];
    if (eeprom.size() <= kEepromControlAt) {
        m_pLogger->LogWarning("Control bytes: unknown");
        RaiseToWarning();
    } else if (eeprom.size() == kEepromControlAt + 1) {
        std::snprintf(szLine, sizeof szLine, "Control bytes: %02X", unsigned{eeprom[kEepromControlAt]});
        m_pLogger->LogInfo(szLine);
    } else {
        std::snprintf(szLine, sizeof szLine, "Control bytes: %02X %02X", unsigned{eeprom[kEepromControlAt]},
                      unsigned{eeprom[kEepromControlAt + 1]});
        m_pLogger->LogInfo(szLine);
    }
}

// Takes a variable-dose and a dark frame, subtracts, inverts, flips, calibrates and masks. The raw
// and the calibrated image are saved on the way; the caller's bitmap receives the masked one.
// CheckCalibration must have filled m_pCalibrator before. A non-zero result of the inversion,
// calibration or mask step becomes a ClExZelmorix with that code, which ends the sequence.
void ClScannerDiagnosticKM1Raw::CaptureCalibrated(ClBitmap& bitmap)
{
    m_pScanner->SetStatusLED(2, kFullBrightness);
    std::int32_t nWidth = 0;
    std::int32_t nHeight = 0;
    m_pScanner->GetImageSize(nWidth, nHeight);
    m_pLogger->LogInfo((boost::format("Image resolution %dx%d") % nWidth % nHeight).str());
    ClBitmap variableDose;
    variableDose.Create(nWidth, nHeight, 8, 0);
    ClBitmap dark(variableDose, true);
    CaptureFrame(variableDose, kRawKindVariableDose);
    m_pLogger->LogInfo("Captured VarDose image");
    CaptureFrame(dark, kRawKindDark);
    m_pLogger->LogInfo("Captured Dark image");
    m_pScanner->SetStatusLED(1, kFullBrightness);

    SaveImageFile(variableDose, ImageFileName("RawVarDose"), "VarDose");

    // Views of the frames: the subtraction reads them in place.
    ClImage variableDoseImage;
    ClImage darkImage;
    variableDoseImage.FromBitmap(variableDose);
    darkImage.FromBitmap(dark);
    ClImage difference;
    ClTpIpSubtract<unsigned char, unsigned char, int> subtract;
    subtract.m_poInImage1 = &variableDoseImage;
    subtract.m_poInImage2 = &darkImage;
    subtract.m_poOutImage = &difference;
    subtract.Process();
    ClIpInvert invert;
    // Works in place: difference is both input and result here, and the flip then reads it.
    if (const int nResult = invert.Execute(&difference); nResult != 0)
        throw ClExZelmorix(nResult);
    // The flip builds a new image that the variable-dose image object takes over; the raw frame stays.
    ClTpIpFlip<unsigned char, unsigned char> flip;
    flip.m_bMirror = false;
    // A flip flag of 0 means that the rows have to be turned over; any other value leaves their
    // order alone.
    flip.m_bFlipVertical = m_pScanner->GetFlipFlag() == 0;
    flip.m_poInImage = &difference;
    flip.m_poOutImage = &variableDoseImage;
    flip.Process();

    ClImage calibrated;
    m_pCalibrator->m_pInImage = &variableDoseImage;
    // No mask in this pass, since the unmasked image is saved first; the separate mask step
    // further down works on it.
    m_pCalibrator->m_bMaskEnabled = false;
    m_pCalibrator->m_pOutImage = &calibrated;
    const int nCalibrated = m_pCalibrator->Execute();
    // The calibrator is a member and outlives the two local images, so its pointers are cleared
    // before the result check can throw and leave them dangling.
    m_pCalibrator->m_pInImage = nullptr;
    m_pCalibrator->m_pOutImage = nullptr;
    if (nCalibrated != 0)
        throw ClExZelmorix(nCalibrated);
    m_pLogger->LogInfo("Image calibration passed");

    ClBitmap calibratedBitmap;
    calibratedBitmap = calibrated;
    m_pLogger->LogInfo((boost::format("Calibrate: Output image resolution %dx%d") %
                        calibratedBitmap.GetHeader()->biWidth % calibratedBitmap.GetHeader()->biHeight)
                           .str());
    SaveImageFile(calibratedBitmap, ImageFileName("Calibrated"), "Calibrated");

    ClIpKM1MaskR2 mask;
    mask.m_bForce = false;
    mask.m_nSensitivity = 80;
    // difference serves again as the output; its earlier content was used up by the flip.
    if (const int nResult = mask.Execute(&calibrated, &difference); nResult != 0)
        throw ClExZelmorix(nResult);
    bitmap = difference;
    m_pLogger->LogInfo("Image masking passed");
    m_pScanner->SetStatusLED(0, kFullBrightness);
    m_pLogger->LogInfo("LEDs switched off");
}

std::string ClScannerDiagnosticKM1Raw::ImageFileName(const char* szKind) const
{
    // With the constructor's prefix, kind "Calibrated" gives "RAW_<device name>_Calibrated.bmp";
    // the name goes through SafeFileNamePart because it comes from the device.
    return m_strFilePrefix + "_" + SafeFileNamePart(m_strDeviceName) + "_" + szKind + ".bmp";
}
