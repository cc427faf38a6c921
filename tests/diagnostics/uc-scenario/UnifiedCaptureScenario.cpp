// Loaded into the real program with LD_PRELOAD: scripts devices into the fake unified-capture SDK
// before the program starts, as ZX_UC_SCENARIO says: "<plug-in product id in hex>:<count>", e.g.
// "0034:1" for one WN10 scanner, "1001:2" for two HB1 cameras. Each device captures; the SDK lists a
// plug-in, so a run that reaches every device passes. With ZX_UC_HOLD_CAPTURE naming a file, the first
// device's capture holds the run while that file exists (ClFakeUnifiedCapture::HoldCapture); with
// ZX_UC_HOLD_AFTER_STEPS naming one, the program's switch of the SDK's logging back off, which comes
// after its last device step, holds it there. With ZX_UC_HOLD_CALL="<entry point>:<file>", the first
// call of that entry point waits inside the SDK while the file exists (ClFakeUnifiedCapture::HoldCall),
// as a call on a hung device; with ZX_UC_LOAD_IN_CALL="<entry point>:<library path>", the first call of
// that entry point loads that library inside the SDK (ClFakeUnifiedCapture::LoadInCall). With
// ZX_UC_CALL_LOG naming a file, the fake's call log is written there, one call a line, as the process
// that made the calls exits, through its exit handlers or without them (_Exit). With
// ZX_UC_SERIALS="WB,WA", each device's information names the serial in its place. The program finds the
// same fake through LD_LIBRARY_PATH and shares this scenario.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <dlfcn.h>

#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "platform/ZelmorixIds.h"

namespace {

constexpr std::uint16_t kHB1PluginProduct = 0x1001;

// The fake, which stays loaded through it; its call log is written out before the fake is reset.
struct STScenario
{
    ClFakeUnifiedCapture fake;

    ~STScenario() { WriteCallLog(); }

    void WriteCallLog() const
    {
        const char* szLog = std::getenv("ZX_UC_CALL_LOG");
        // A process of the program that made no call (its keeper, which ends last, or a load check)
        // leaves the log of the run's process as it is.
        if (szLog == nullptr || fake.CallLog().empty())
            return;
        std::ofstream log(szLog);
        for (const std::string& strCall : fake.CallLog())
            log << strCall << '\n';
    }
};

// Lives until the program exits.
std::optional<STScenario>& Scenario()
{
    static std::optional<STScenario> scenario;
    return scenario;
}

// The serial the nth device's (from 1) information names, from ZX_UC_SERIALS; none: empty.
std::string ScriptedSerial(unsigned long nDevice)
{
    const char* szSerials = std::getenv("ZX_UC_SERIALS");
    std::string strSerials = szSerials != nullptr ? szSerials : "";
    for (unsigned long n = 1; n < nDevice && !strSerials.empty(); ++n) {
        const std::size_t nComma = strSerials.find(',');
        strSerials = nComma == std::string::npos ? std::string() : strSerials.substr(nComma + 1);
    }
    return strSerials.substr(0, strSerials.find(','));
}

void AddCapturingDevice(ClFakeUnifiedCapture& fake, std::uint16_t nProduct, const std::string& strName,
                        const std::string& strSerial)
{
    const unsigned nDevice = fake.AddDevice(ZUCDeviceFilter(ZELMORIX_VID, nProduct), strName);
    fake.SetFeatureText(nDevice, ZUC_FEAT_ID_INFO,
                        "{\"name\":\"" + strName + "\"" +
                            (strSerial.empty() ? "" : ",\"serial\":\"" + strSerial + "\"") + "}");
    if (nProduct == kHB1PluginProduct) {
        const std::string strConfiguration = "{\"exposure\":0.5}";
        fake.SetFeature(nDevice, ZUC_FEAT_ID_INTERNAL_CONFIGURATION,
                        std::vector<std::uint8_t>(strConfiguration.begin(), strConfiguration.end()));
        fake.AddEvent(nDevice, ZUC_EVENT_FACE_RESULT);
        fake.AddImageItem(nDevice, ZUC_IMAGE_FACE, MakeBmpFile(4, 3));
    } else {
        fake.AddEvent(nDevice, ZUC_EVENT_FINGER_RESULT);
        fake.AddImageItem(nDevice, ZUC_IMAGE_FINGER, MakeBmpFile(4, 3));
    }
}

__attribute__((constructor)) void ScriptDevices()
{
    const char* szScenario = std::getenv("ZX_UC_SCENARIO");
    if (szScenario == nullptr)
        return;
    const std::string strScenario = szScenario;
    const std::size_t nColon = strScenario.find(':');
    if (nColon == std::string::npos)
        return;
    const auto nProduct = static_cast<std::uint16_t>(std::stoul(strScenario.substr(0, nColon), nullptr, 16));
    const unsigned long nCount = std::stoul(strScenario.substr(nColon + 1));
    ClFakeUnifiedCapture& fake = Scenario().emplace().fake;
    fake.AddPlugin("ScenarioPlugin", {1, 0, 0, 1}, "Plug-in of the scenario");
    for (unsigned long n = 1; n <= nCount; ++n)
        AddCapturingDevice(fake, nProduct, "Device 0" + std::to_string(n), ScriptedSerial(n));
    if (const char* szHold = std::getenv("ZX_UC_HOLD_CAPTURE"); szHold != nullptr && nCount > 0)
        fake.HoldCapture(0, szHold);
    if (const char* szHeld = std::getenv("ZX_UC_HOLD_CALL"); szHeld != nullptr) {
        const std::string strHeld = szHeld;
        const std::size_t nSeparator = strHeld.find(':');
        if (nSeparator != std::string::npos)
            fake.HoldCall(strHeld.substr(0, nSeparator).c_str(), strHeld.substr(nSeparator + 1));
    }
    if (const char* szLoad = std::getenv("ZX_UC_LOAD_IN_CALL"); szLoad != nullptr) {
        const std::string strLoad = szLoad;
        const std::size_t nSeparator = strLoad.find(':');
        if (nSeparator != std::string::npos)
            fake.LoadInCall(strLoad.substr(0, nSeparator).c_str(), strLoad.substr(nSeparator + 1));
    }
}

} // namespace

// The C library's own, looked up as this library loads: a first look-up later would wait for the system
// loader's lock, which a thread the program left inside a library's load may hold.
using SetEnvironmentFn = int(const char*, const char*, int);
SetEnvironmentFn* const g_pSetEnvironment = reinterpret_cast<SetEnvironmentFn*>(dlsym(RTLD_NEXT, "setenv"));

// Stands in for the C library's setenv, which it calls in the end.
extern "C" int setenv(const char* szName, const char* szValue, int nOverwrite) noexcept
{
    // Below the test's own wait, so that a test that never lets go still ends.
    constexpr auto kHoldLimit = std::chrono::seconds(20);
    const char* szHold = std::getenv("ZX_UC_HOLD_AFTER_STEPS");
    if (szHold != nullptr && std::strcmp(szName, "ZELMORIX_SDK_LOG") == 0 && std::strcmp(szValue, "0") == 0) {
        std::ofstream(std::string(szHold) + ".entered").flush();
        const auto end = std::chrono::steady_clock::now() + kHoldLimit;
        std::error_code error;
        while (std::filesystem::exists(szHold, error) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return g_pSetEnvironment(szName, szValue, nOverwrite);
}

// Stands in for the C library's _Exit, which a program that leaves a call inside a library ends with:
// the call log is written first, as at an exit through the exit handlers. The C library's own is looked
// up as this library loads, as setenv's.
using ExitFn = void(int);
ExitFn* const g_pExit = reinterpret_cast<ExitFn*>(dlsym(RTLD_NEXT, "_Exit"));

extern "C" void _Exit(int nStatus) noexcept
{
    if (Scenario())
        Scenario()->WriteCallLog();
    g_pExit(nStatus);
    __builtin_unreachable();
}
