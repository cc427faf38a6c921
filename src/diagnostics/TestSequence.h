#pragma once

#include <bitset>
#include <cstddef>
#include <string>
#include <vector>

#include "diagnostics/ConnectedDevices.h"
#include "diagnostics/DiagnosticRunner.h"
#include "diagnostics/LibraryProbes.h"

class ClSystemDiagnostic;

// Device families whose tests the run may start; a family is present when a device of one of its types
// is connected.
enum class EDeviceFamily
{
    ePR10,
    eKM2,
    eKM1,
    eKM10,
    eYU1,
    eTarn3,
    eWN1,
    eWN10,
    eWN1Plus,
    eQNS1,
    eHB1,
    eFernwick,
};
inline constexpr std::size_t kDeviceFamilyCount = 12;

struct STFamilyFlags
{
    std::bitset<kDeviceFamilyCount> families;
    // A QNS1 Light camera is connected; handed to the QNS1 test.
    bool bLight = false;

    bool Has(EDeviceFamily eFamily) const { return families.test(static_cast<std::size_t>(eFamily)); }
};

STFamilyFlags GetFamilyFlags(const ConnectedDeviceList& vDevices);

using DeviceTestDriver = EDiagResult (*)(ClSystemDiagnostic& report, const STFamilyFlags& flags);

// One device test of the run: it runs when its family is present and all its probes (numbered from 1)
// succeeded. A test whose driver is not part of this build has no driver and is skipped.
struct STDeviceTestStep
{
    EDeviceFamily eFamily;
    std::vector<std::size_t> vProbes;
    const char* szMessage;
    DeviceTestDriver pDriver;
};

// The device tests in the order of the run.
const std::vector<STDeviceTestStep>& GetDeviceTestSteps();

// The steps whose gates hold, in run order.
std::vector<const STDeviceTestStep*> SelectDeviceTests(const STFamilyFlags& flags, const LibraryProbeResults& probes);

// Sets a variable of the process environment, seen by every library loaded or called afterwards.
bool SetEnvironment(const std::string& strName, const std::string& strValue);
