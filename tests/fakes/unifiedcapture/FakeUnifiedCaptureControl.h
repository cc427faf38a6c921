#pragma once

// Test-only control of the fake unified-capture SDK (libzelmorixunifiedcapturesdk.so).
//
// The fake answers the SDK's entry points from a scenario held inside the loaded library and from
// the shared scripted answers, and logs each call in the shared call log (the ZXFake* controls of
// control/FakeControl.h). A test drives the scenario through the extra exported functions below
// (all named ZUCFake*), best through the C++ helper ClFakeUnifiedCapture (FakeUnifiedCapture.h),
// which loads the fake by its full path and keeps it loaded: the wrapper under test, which opens
// the same file, then shares the instance, its scenario, log and scripts. The helper's Reset()
// (also done by its constructor and destructor) empties them all; ZUCFakeResetScenario alone
// leaves the log and the scripts.
//
// Where the builds land (FakeUnifiedCapture.h gives the folders):
//   <build>/tests/ZelmorixUnifiedCaptureSDK/Release MT/x64/   the complete fake; the SDK's default
//       search list finds it from the test executables in <build>/tests/<folder>/
//   <build>/tests/fakes/unifiedcapture/without-execute/        lacks ZUCExecute
//   <build>/tests/fakes/unifiedcapture/without-property-long/  lacks ZUCGetPropertyLongA (the last)
//
// Scenario (devices are numbered from 0 in the order they were added):
//   ZUCFakeAddPlugin          a plug-in record (name, four version numbers, description)
//   ZUCFakeAddDevice          a device with its 32-bit filter ((vendor << 16) | product) and name;
//                             ZUCEnumerateDevices lists the devices whose filter matches
//   ZUCFakeSetFeature         the bytes ZUCGetFeatureByteArray answers for (device, feature);
//                             without them the query answers -103. ZUCSetFeatureByteArray stores
//                             into the same table (read back with ZUCFakeGetFeature).
//   ZUCFakeAddSupportedFeature  a feature id ZUCGetSupportedFeatures lists for the device
//   ZUCFakeAddEvent           a new event for the device's captures; items follow with
//   ZUCFakeAddRegistrationEvent  a new event that ZUCRegisterCallback delivers itself, on the
//                             caller's thread, before it answers (a device that reports a fault as
//                             soon as it is opened); items follow as for the others
//   ZUCFakeAddReleaseEvent    a new event that ZUCDestroyHandle delivers itself, on the caller's
//                             thread, when the handle's capture was never stopped (the SDK
//                             reporting the capture it abandons); items follow as for the others
//   ZUCFakeAddImageItem       kind 1 with an STEventImage payload (type, a copy of the bytes:
//                             any bytes, so a corrupt BMP is just other bytes)
//   ZUCFakeAddErrorItem       kind 0 with an STEventError payload (code, text)
//   ZUCFakeAddNullItem        an item of the given kind with a null payload
//   ZUCFakeHoldCapture        a file whose existence holds the device's capture events back (20 s
//                             at most); each capture makes the file's name with ".entered" added as
//                             it begins to hold, so a test knows the program waits inside a capture;
//                             a stop of a capture that waits for its trigger ends the hold with no events
//
// Scripted answers (ZXFakeScriptAnswer): the value is the code the call answers. The calls that
// fill a buffer (ZUCListAvailablePlugins, ZUCEnumerateDevices, ZUCGetSupportedFeatures,
// ZUCGetFeatureByteArray) honour the answer's count: with a code of 0 or -702 it is written back
// in place of the true one (a success then fills at most min(count, room) records), so "-702
// twice" and "the count shrinks between the calls" are two scripted answers. A scripted code is
// taken only after the checks for initialisation and the handle; ZUCCreateDeviceHandle then opens
// the device only for a scripted 0, ZUCGetFeatureByteArray of a feature the device lacks answers
// the scripted code in place of -103, and ZUCSetCaptureMode still refuses an unknown mode.
//
// Behaviour without a script: every entry point but ZUCInitialize and ZUCUninitialize answers
// -2 until ZUCInitialize(0) succeeded. Buffer-filling calls answer -702 with the true count when
// the buffer is null or too small (and something is there to list), else fill the records and
// answer 0. ZUCStartCapture starts the device's own thread, which calls the registered callback
// (first argument: the handle) once per scripted event, in order, then ends; a device without
// events never calls back ("the image never arrives"). The thread waits for a successful
// ZUCTriggerCapture before its first event, except for the devices that capture without a trigger
// (the Tarn 3 filter 0x17B90501 and every device of vendor 0x152A); a capture stopped untriggered
// delivers nothing. A ZUCStopCapture that succeeds, ZUCUninitialize and Reset end and join that
// thread; a refused stop and a ZUCDestroyHandle leave the capture running (still calling back),
// as the SDK's own. Starting a capture that runs answers -1. ZUCSetCaptureMode refuses a mode
// other than 1, 4, 5 and 9 with -44.
//
// Call log lines (ZXFakeGetCallLog), one per SDK call, e.g.
//   "ZUCInitialize 0", "ZUCListAvailablePlugins room=128", "ZUCEnumerateDevices room=null
//   filter=0x5A4D0032", "ZUCCreateDeviceHandle <name>", "ZUCSetCaptureMode <name> 1",
//   "ZUCRegisterCallback <name>", "ZUCStartCapture <name>", "ZUCTriggerCapture <name>",
//   "ZUCStopCapture <name>", "ZUCDestroyHandle <name>", "ZUCGetFeatureByteArray <name> 15 room=0",
//   "ZUCSetFeatureByteArray <name> 18 size=32", "ZUCSetFeatureInteger <name> 2000 1",
//   "ZUCGetSupportedFeatures <name> room=null", "ZUCUninitialize"; an entry point the system binds
//   but never calls logs its bare name and answers -106 unless scripted.
//
// ZUCFakeWaitForQuietCaptures waits until no capture has work before it: every capture started is
// waiting for its trigger or has delivered its events and ended (a held capture still has work). It
// answers 0, or 1 when the bound (in milliseconds) passed first. A clock that moves on only after it
// lets the program's virtual time pass only while the fake's threads wait.
//
// ZUCFakeHoldCall holds the next call of an entry point (ZUCStartCapture, ZUCStopCapture,
// ZUCInitialize, ZUCUninitialize, ZUCEnumerateDevices, ZUCCreateDeviceHandle, ZUCDestroyHandle,
// ZUCGetFeatureByteArray; "ZUCStartCapture#2" its second call) inside the SDK while szFile exists, as a
// call waiting on a hung device: it
// logs "<entry> held", makes "<szFile>.entered", and goes on once the file is gone (20 s at most).
//
// ZUCFakeLoadInCall has the next call of an entry point (the same ones) load the library at szLibrary
// with the system's loader inside the SDK, as an SDK loads a plug-in of its own, before any hold.
//
// ZUCFakeGetCallbackThread gives the kernel thread id (gettid) of the thread that called a
// registered callback last, 0 when none has since the last reset.
//
// Every control function answers 0, or -44 for an unknown device or a bad argument.

#include <cstdint>

extern "C" {

typedef std::int32_t ZUCFakeResetScenarioFn();
typedef std::int32_t ZUCFakeAddPluginFn(const char* szName, std::uint32_t v1, std::uint32_t v2, std::uint32_t v3,
                                        std::uint32_t v4, const char* szDescription);
typedef std::int32_t ZUCFakeAddDeviceFn(std::uint32_t nFilter, const char* szName);
typedef std::int32_t ZUCFakeSetFeatureFn(std::uint32_t nDevice, std::int32_t nFeature, const std::uint8_t* pBytes,
                                         std::uint64_t nSize);
typedef std::int32_t ZUCFakeAddSupportedFeatureFn(std::uint32_t nDevice, std::int32_t nFeature);
typedef std::int32_t ZUCFakeAddEventFn(std::uint32_t nDevice, std::int32_t nEventId);
typedef std::int32_t ZUCFakeAddRegistrationEventFn(std::uint32_t nDevice, std::int32_t nEventId);
typedef std::int32_t ZUCFakeAddReleaseEventFn(std::uint32_t nDevice, std::int32_t nEventId);
typedef std::int32_t ZUCFakeAddImageItemFn(std::uint32_t nDevice, std::int32_t nImageType, const std::uint8_t* pBytes,
                                           std::uint64_t nSize);
typedef std::int32_t ZUCFakeAddErrorItemFn(std::uint32_t nDevice, std::int32_t nCode, const char* szText);
typedef std::int32_t ZUCFakeAddNullItemFn(std::uint32_t nDevice, std::int32_t nKind);
typedef std::int32_t ZUCFakeHoldCaptureFn(std::uint32_t nDevice, const char* szFile);
typedef std::int32_t ZUCFakeWaitForQuietCapturesFn(std::uint32_t nBoundMs);
typedef std::int32_t ZUCFakeHoldCallFn(const char* szEntry, const char* szFile);
typedef std::int32_t ZUCFakeLoadInCallFn(const char* szEntry, const char* szLibrary);
typedef std::uint64_t ZUCFakeGetCallbackThreadFn();
// Copies up to nRoom bytes of a feature's stored bytes; answers their size, or -1 as unsigned when
// none are stored.
typedef std::uint64_t ZUCFakeGetFeatureFn(std::uint32_t nDevice, std::int32_t nFeature, std::uint8_t* pBuffer,
                                          std::uint64_t nRoom);

} // extern "C"
