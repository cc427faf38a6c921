/*
 * Works out where the fake SDK libraries lie below the tests' build folder, and drives a loaded
 * one through its control functions. Names and folders come from one table indexed by the enum.
 * The handle opens a library by path, binds its controls to function pointers and forwards its
 * methods to them, turning 0 and 1 into bool. It resets only after binding, because the reset
 * itself goes through a bound pointer.
 */
#include "fakes/control/FakeLibrary.h"

#include <sstream>

namespace {

struct STFakeSdk
{
    const char* szStem;     // the library's name without "lib" and ".so"
    const char* szFolder;   // of the complete fake, below the tests' build folder
    const char* szVariants; // below the tests' build folder
};

const STFakeSdk& Describe(EFakeSdk eSdk)
{
    static const STFakeSdk kFakes[] = {
        {"zelmorixcalibratesdk", "ZelmorixCalibrateSDK/Release MT/x64", "fakes/calibratesdk"},
        {"zelmorixprscanapi", "ZelmorixPRScanAPI/Release MT/x64", "fakes/prscanapi"},
        {"zelmorixprintcaptureapi", "ZelmorixPrintCaptureAPI/Release MT/x64", "fakes/printcaptureapi"},
        {"kmScanAPI", "sdk", "fakes/kmscanapi"},
        {"zelmorixcamerasdk", "sdk/zelmorixcamerasdk", "fakes/camerasdk"},
    };
    // The rows must stand in the order of EFakeSdk: eKMScan is 3 and picks the fourth row. A new
    // enumerator needs its row at the same position.
    return kFakes[static_cast<int>(eSdk)];
}

} // namespace

std::filesystem::path FakeSdkFolder(EFakeSdk eSdk)
{
    return std::filesystem::path(ZX_TESTS_BINARY_DIR) / Describe(eSdk).szFolder;
}

std::filesystem::path FakeSdkVariantFolder(EFakeSdk eSdk, std::string_view variant)
{
    return std::filesystem::path(ZX_TESTS_BINARY_DIR) / Describe(eSdk).szVariants / variant;
}

std::string FakeSdkFileName(EFakeSdk eSdk)
{
    return std::string("lib") + Describe(eSdk).szStem + ".so";
}

std::string FakeSdkWindowsName(EFakeSdk eSdk)
{
    return std::string(Describe(eSdk).szStem) + ".dll";
}

std::filesystem::path FakeSdkFile(EFakeSdk eSdk, const std::filesystem::path& folder)
{
    return folder / FakeSdkFileName(eSdk);
}

std::filesystem::path FakeSdkFile(EFakeSdk eSdk)
{
    return FakeSdkFile(eSdk, FakeSdkFolder(eSdk));
}

ClFakeLibrary::ClFakeLibrary(const std::filesystem::path& file)
{
    m_Library.Open(file.string().c_str());
    m_Library.BindEntryPoint("ZXFakeReset", m_pReset);
    m_Library.BindEntryPoint("ZXFakeScriptAnswer", m_pScriptAnswer);
    m_Library.BindEntryPoint("ZXFakeGetCallLog", m_pGetCallLog);
    m_Library.BindEntryPoint("ZXFakeHoldCall", m_pHoldCall);
    m_Library.BindEntryPoint("ZXFakeWaitForHeld", m_pWaitForHeld);
    m_Library.BindEntryPoint("ZXFakeReleaseHolds", m_pReleaseHolds);
    Reset();
}

ClFakeLibrary::~ClFakeLibrary()
{
    // Runs before the member m_Library is destroyed, so the pointer still leads into an open
    // library. It may wait up to 60 s for held calls to leave.
    m_pReset();
}

void ClFakeLibrary::Reset()
{
    m_pReset();
}

void ClFakeLibrary::ScriptAnswer(std::string_view entryPoint, std::int64_t nValue, std::int64_t nCount)
{
    // A string_view need not end in a null, so a temporary string supplies one; it lives until the
    // call returns.
    m_pScriptAnswer(std::string(entryPoint).c_str(), nValue, nCount);
}

std::vector<std::string> ClFakeLibrary::CallLog() const
{
    return ReadCallLog(m_pGetCallLog);
}

void ClFakeLibrary::HoldCall(std::string_view entryPoint)
{
    m_pHoldCall(std::string(entryPoint).c_str());
}

bool ClFakeLibrary::WaitUntilHeld(std::string_view entryPoint, std::chrono::milliseconds timeout) const
{
    // IsHeld passes a zero timeout, which makes the fake look once and answer without waiting.
    return m_pWaitForHeld(std::string(entryPoint).c_str(), static_cast<std::uint32_t>(timeout.count())) != 0;
}

bool ClFakeLibrary::ReleaseHolds()
{
    return m_pReleaseHolds() != 0;
}

std::vector<std::string> ReadCallLog(ZXFakeGetCallLogFn* pGetCallLog)
{
    // The first call only asks for the size, the second fills the buffer. Lines logged in between
    // do not fit and are left out. "a\nb\n" gives the two lines "a" and "b", with no empty one at
    // the end.
    std::string strLog(pGetCallLog(nullptr, 0), '\0');
    pGetCallLog(strLog.data(), strLog.size());
    std::vector<std::string> vLines;
    std::istringstream stream(strLog);
    for (std::string strLine; std::getline(stream, strLine);)
        vLines.push_back(strLine);
    return vLines;
}
