/*
 * Drives one device test from set-up to final status, leaving the steps that touch hardware to
 * derived classes. Run takes the devices one at a time, and what escapes TestDevice decides the
 * path: an ordinary ClException costs that device, a hung library call ends the loop, an interrupt
 * closes the device and leaves Run. Results merge into m_nStatus, while m_strWhere follows the
 * progress and is pushed to the library threads the test obtained. The borrowed note pointers may
 * be null and are tested before use.
 */
#include "devicetest/ScannerDiagnosticBase.h"

#include <algorithm>
#include <string_view>

#include "devicetest/BoundedDynamicLibrary.h"
#include "foundation/Bitmap.h"
#include "foundation/DynamicLibraryLoader.h"
#include "foundation/Exception.h"
#include "foundation/MemStream.h"
#include "platform/SystemError.h"

namespace {

bool IsNoVerdictOrPassed(EDiagResult nResult)
{
    return nResult == eDiagPassed || nResult == eDiagNotApplicable;
}

bool IsErrorCode(EDiagResult nResult)
{
    return nResult < eDiagPassed || nResult > eDiagNotApplicable;
}

// Compares ASCII ranges instead of asking the locale, so each byte of a UTF-8 letter fails and
// becomes its own '_'.
bool IsSafeFileNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// A bitmap that holds an image: the 40-byte information header with a bit count BMP files carry.
bool HoldsImage(const ClBitmap& bitmap)
{
    const BITMAPINFOHEADER* pHeader = bitmap.GetHeader();
    return pHeader != nullptr && pHeader->biSize == sizeof(BITMAPINFOHEADER) &&
           ClBitmap::IsSupportedBitCount(pHeader->biBitCount);
}

} // namespace

ClScannerDiagnosticBase::ClScannerDiagnosticBase(ClDiagLogger* pLogger, const ClRunFolder& outputFolder)
    : m_pLogger(pLogger), m_OutputFolder(outputFolder)
{}

ClScannerDiagnosticBase::~ClScannerDiagnosticBase() = default;

// No verdict leaves a Passed status as it is and still lets TestDevice go on to the capture.
EDiagResult ClScannerDiagnosticBase::CheckDevice()
{
    return eDiagNotApplicable;
}

void ClScannerDiagnosticBase::SetStatus(EDiagResult nResult)
{
    // From Passed, the results 3, Warning, 0 give Passed, Warning, Warning; a Failed after that is
    // final. The default case is an error code already held, which a later Passed or Warning
    // cannot hide.
    switch (m_nStatus) {
        case eDiagPassed:
            if (nResult != eDiagNotApplicable)
                m_nStatus = nResult;
            break;
        case eDiagFailed:
            break;
        case eDiagWarning:
            if (nResult == eDiagFailed)
                m_nStatus = nResult;
            break;
        case eDiagNotApplicable:
            m_nStatus = nResult;
            break;
        default:
            if (nResult == eDiagFailed || IsErrorCode(nResult))
                m_nStatus = nResult;
            break;
    }
}

EDiagResult ClScannerDiagnosticBase::Run()
{
    m_nStatus = eDiagPassed;
    SetWhere(m_strTestName);
    try {
        Initialize();
        Enumerate();
    } catch (const ClExLibraryCallHung& e) {
        NoteLibraryHung(e, 0);
        throw;
    }
    NoteFoundDevices(ListFoundDevices());
    m_nListed = GetDeviceCount();
    for (unsigned nIndex = 0; nIndex < GetDeviceCount(); ++nIndex) {
        // Stands outside the try because no device is open here, so an interrupt needs no Close.
        EndIfInterrupted();
        SetWhere(DeviceWhere(nIndex));
        try {
            try {
                TestDevice(nIndex);
            } catch (const ClExLibraryCallHung&) {
                // Goes to the outer handler and so past the Close below, which would call into the
                // hung library again.
                throw;
            } catch (const ClException& e) {
                m_pLogger->LogError(e.what());
                m_nStatus = eDiagFailed;
            }
            // Reached also when Open itself threw, so a derived Close must cope with a device that
            // never opened.
            Close();
        } catch (const ClExLibraryCallHung& e) {
            // The library takes no further call, not even the device's close.
            FailDeviceOfHungLibrary(e, nIndex);
            return m_nStatus;
        } catch (const ClRunInterruption::STInterrupted&) {
            CloseInterrupted();
            throw;
        }
    }
    SetWhere(m_strTestName);
    return m_nStatus;
}

void ClScannerDiagnosticBase::CloseInterrupted()
{
    // A failing close is said; the run still ends as interrupted. A library that a call was left inside
    // is not called again, and the call was named already.
    try {
        Close();
    } catch (const ClExLibraryCallHung&) {
    } catch (const ClException& e) {
        m_pLogger->LogError(e.what());
    }
}

std::shared_ptr<ClLibraryThread> ClScannerDiagnosticBase::LibraryThread(const char* szLibrary)
{
    if (m_pLibraryThreads == nullptr) {
        if (!m_OwnLibraryThreads)
            m_OwnLibraryThreads.emplace();
        m_pLibraryThreads = &*m_OwnLibraryThreads;
    }
    std::shared_ptr<ClLibraryThread> pThread =
        m_pLibraryThreads->For(MapLibraryName(szLibrary), {m_pInterruption, m_pLogger});
    // Checked before the thread is handed out: with the run's shared threads, a library hung in an
    // earlier test fails here without a new call.
    if (pThread->IsHung()) {
        const ClExLibraryCallHung setAside = pThread->SetAsideError();
        NoteLibraryHung(setAside, 0);
        throw setAside;
    }
    pThread->SetWhere(m_strWhere);
    m_vThreads.push_back(pThread);
    return pThread;
}

void ClScannerDiagnosticBase::SetWhere(std::string strWhere)
{
    m_strWhere = std::move(strWhere);
    for (const std::weak_ptr<ClLibraryThread>& pWeak : m_vThreads) {
        if (const std::shared_ptr<ClLibraryThread> pThread = pWeak.lock())
            pThread->SetWhere(m_strWhere);
    }
}

std::string ClScannerDiagnosticBase::DeviceWhere(unsigned nIndex) const
{
    // The serial is preferred to the name. Before the count is taken m_nListed is 0, so index 1
    // reads "device 2 of those its library listed"; an id with neither leaves the brackets off.
    const STLibraryDeviceId id = GetLibraryDeviceId(nIndex);
    const std::string strId = !id.strSerial.empty() ? "SN " + id.strSerial : id.strName;
    // The count as the generic run took it: asking it again may call the library.
    const std::string strOf = m_nListed > nIndex ? " of the " + std::to_string(m_nListed) : " of those";
    return m_strTestName + (m_strTestName.empty() ? "" : ", ") + "device " + std::to_string(nIndex + 1) + strOf +
           " its library listed" + (strId.empty() ? "" : " (" + strId + ")");
}

void ClScannerDiagnosticBase::FailDeviceOfHungLibrary(const ClExLibraryCallHung& e, unsigned nIndex)
{
    m_pLogger->LogError(e.what());
    m_nStatus = eDiagFailed;
    // Comes first because it fills the optional that is dereferenced below. The hung device counts
    // as reached: at index 1, nTested is 2.
    NoteLibraryHung(e, nIndex + 1);
    if (m_pLibraryNotLoaded == nullptr)
        return;
    // The library's own account of the device, never the bus's: only the library knows which it was.
    STHungInDevice hungIn{e.GetText(), DeviceWhere(nIndex), GetLibraryDeviceId(nIndex), {}};
    for (unsigned nBefore = 0; nBefore < nIndex; ++nBefore)
        hungIn.vTestedBefore.push_back(GetLibraryDeviceId(nBefore));
    STLibraryNotLoaded& note = **m_pLibraryNotLoaded;
    note.strCause = e.GetText() + ", in " + hungIn.strWhere + ", and the test reached no device after it";
    note.hungIn = std::move(hungIn);
}

void ClScannerDiagnosticBase::NoteLibraryHung(const ClExLibraryCallHung& e, unsigned nTested)
{
    if (m_pFoundDevices != nullptr) {
        // Only the devices tested before the library stopped answering were reached.
        STFoundDevices& found = *m_pFoundDevices;
        // Shortening the ids first keeps the unsigned subtraction below from wrapping. With 3 ids,
        // 2 devices without one and nTested 4, the ids stay and nWithoutId becomes min(2, 4 - 3) =
        // 1; with nTested 2, two ids remain and nWithoutId is 0.
        if (found.vIds.size() > nTested)
            found.vIds.resize(nTested);
        found.nWithoutId = std::min(found.nWithoutId, nTested - static_cast<unsigned>(found.vIds.size()));
    }
    if (m_pLibraryNotLoaded == nullptr)
        return;
    *m_pLibraryNotLoaded = STLibraryNotLoaded{e.GetLibrary(), e.GetText(), true};
}

STFoundDevices ClScannerDiagnosticBase::ListFoundDevices()
{
    STFoundDevices found;
    // Each index adds to exactly one of the two, so vIds.size() plus nWithoutId equals the device
    // count, the sum NoteLibraryHung cuts down to nTested.
    for (unsigned nIndex = 0; nIndex < GetDeviceCount(); ++nIndex) {
        if (const std::optional<STUsbId> id = GetFoundDeviceId(nIndex))
            found.vIds.push_back(*id);
        else
            ++found.nWithoutId;
    }
    return found;
}

void ClScannerDiagnosticBase::TestDevice(unsigned nIndex)
{
    m_strDeviceName = Open(nIndex);
    // The library may tell more of the device once it is open and once its versions are read.
    SetWhere(DeviceWhere(nIndex));
    ReadVersions();
    SetWhere(DeviceWhere(nIndex));
    const EDiagResult nCheck = CheckDevice();
    SetStatus(nCheck);
    // The result is merged before this return, so a Warning counts although it skips the capture.
    if (!IsNoVerdictOrPassed(nCheck))
        return;
    ClBitmap bitmap;
    Capture(bitmap);
    if (HoldsImage(bitmap))
        SaveCapture(bitmap);
}

void ClScannerDiagnosticBase::SaveCapture(ClBitmap& bitmap)
{
    SaveImageFile(bitmap, GetCapturedFileName(m_strDeviceName), "Captured " + m_strDeviceName);
}

void ClScannerDiagnosticBase::SaveImageFile(ClBitmap& bitmap, const std::string& strFile, const std::string& strCaption)
{
    ClMemStream bytes;
    bitmap.Store(bytes);
    // Devices the SDK names alike each keep their image under a name of its own.
    std::string strWritten;
    const std::string strReason = m_OutputFolder.WriteNewFile(
        strFile, std::string_view(reinterpret_cast<const char*>(bytes.GetBuffer()), bytes.GetSize()), strWritten);
    // An empty reason means success. From here on strWritten counts, not strFile, since the name
    // may have gained a number.
    if (!strReason.empty()) {
        const std::string strError = (m_OutputFolder.Path() / strWritten).string() + ": " + strReason;
        throw ClException(strError.c_str(), QRK_ERROR_WRITE_FAIL, true);
    }
    m_pLogger->LogImage(strCaption, strWritten);
}

std::string ClScannerDiagnosticBase::GetCapturedFileName(const std::string& strDeviceName) const
{
    // Only the device name is converted, the prefix goes in as it is: "AB" and "X 10/2" give
    // "AB_X_10_2_Captured.bmp".
    return m_strFilePrefix + "_" + SafeFileNamePart(strDeviceName) + "_Captured.bmp";
}

std::string ClScannerDiagnosticBase::SafeFileNamePart(const std::string& strName)
{
    std::string strSafe = strName;
    for (char& c : strSafe) {
        if (!IsSafeFileNameChar(c))
            c = '_';
    }
    return strSafe;
}

// A message without a line break is taken whole, since find then returns npos and substr stops at
// the end.
void ClScannerDiagnosticBase::NoteLibraryNotLoaded(const char* szLibrary, const ClException& e)
{
    if (m_pLibraryNotLoaded == nullptr)
        return;
    // The loader's account stands on the message's first line; the name it was asked for follows.
    const std::string_view strMessage = e.what();
    *m_pLibraryNotLoaded =
        STLibraryNotLoaded{MapLibraryName(szLibrary), std::string(strMessage.substr(0, strMessage.find('\n')))};
    (*m_pLibraryNotLoaded)->bWithheld = LoadWasWithheld(GetLastSystemError().nCode);
}
