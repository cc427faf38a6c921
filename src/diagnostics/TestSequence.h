#pragma once

#include <bitset>
#include <cstddef>
#include <filesystem>
#include <ios>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "devicetest/DiagnosticRunner.h"
#include "devicetest/FoundDevices.h"
#include "devicetest/LibraryNotLoaded.h"
#include "diagnostics/ConnectedDevices.h"
#include "diagnostics/LibraryProbes.h"

#include "diagnostics/SystemDiagnostic.h"

// The device families present: a family is present when a device of one of its types is connected.
struct STFamilyFlags
{
    std::bitset<kDeviceFamilyCount> families;
    // A QNS1 Light camera is connected; handed to the QNS1 test.
    bool bLight = false;

    bool Has(EDeviceFamily eFamily) const { return families.test(static_cast<std::size_t>(eFamily)); }
};

STFamilyFlags GetFamilyFlags(const ConnectedDeviceList& vDevices);

// The family's name as the report shows it: "PR10", "KM1", "WN1+", ...
const char* GetFamilyName(EDeviceFamily eFamily);

using DeviceTestDriver = EDiagResult (*)(ClSystemDiagnostic& report, const STFamilyFlags& flags);

// One device test of the run, a step of its family's description with the driver bound to it: it runs when
// its family is present and all its probes succeeded. A test whose driver is not part of this build has
// none; its open gate fails the step, as the device goes untested.
struct STDeviceTestStep
{
    EDeviceFamily eFamily;
    std::vector<ELibraryProbe> vProbes;
    const char* szMessage;
    DeviceTestDriver pDriver;
    // The test reaches the devices straight over USB: it passes when it finds none, so only the devices
    // it opened count as reached. Every other test lists the devices of its family itself and fails
    // when it finds none.
    bool bDirectUsb = false;
};

// The device tests in the order of the run: the families in their order, each with its steps.
const std::vector<STDeviceTestStep>& GetDeviceTestSteps();

// The steps whose gates hold, in run order.
std::vector<const STDeviceTestStep*> SelectDeviceTests(const STFamilyFlags& flags, const LibraryProbeResults& probes);

struct STDeviceTestOutcome
{
    std::string strMessage;
    EDiagResult nResult;
    // The devices the step's test through the maker's libraries found.
    STFoundDevices found;
    // The library the step's test could not load; it then listed nothing.
    std::optional<STLibraryNotLoaded> libraryNotLoaded{};
};

// Runs the driver of a step whose gate holds (guarded as RunGuardedStep). Without a driver the step is
// failed, with an error line in the report that names the family and says its test is not available.
STDeviceTestOutcome RunDeviceTestStep(const STDeviceTestStep& step, ClSystemDiagnostic& report,
                                      const STFamilyFlags& flags);

// Sets a variable of the process environment, seen by every library loaded or called afterwards.
bool SetEnvironment(const std::string& strName, const std::string& strValue);

// Runs a section or driver. A local failure (file system, range, an unopenable or failed file) becomes an
// error line in the report and a failed step, and the run goes on; anything else leaves the run.
template <class TStep>
EDiagResult RunGuardedStep(ClSystemDiagnostic& report, TStep&& step)
{
    try {
        return static_cast<EDiagResult>(step());
    } catch (const std::filesystem::filesystem_error& e) {
        report.LogError(e.what());
    } catch (const std::ios_base::failure& e) {
        report.LogError(e.what());
    } catch (const std::out_of_range& e) {
        report.LogError(e.what());
    } catch (const std::range_error& e) {
        report.LogError(e.what());
    }
    return eDiagFailed;
}
