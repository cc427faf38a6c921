// A stand-in for the maker's camera SDK. ZCMInitialize logs "ZCMInitialize <text>" and answers 0,
// ZCMUninitialize logs its name and answers 0; every other entry point logs its bare name and
// answers -106 unless scripted. The cameras and the flash behind ZCMExecute are added where the
// QNS1 tools are built.

#include <cstdint>
#include <string>

#include "fakes/control/FakeCalls.h"
#include "foundation/ErrorCodes.h"
#include "sdk/CameraSdkAbi.h"

ZX_FAKE_EXPORT std::int32_t ZCMInitialize(const char* szConfiguration)
{
    zxfake::Log(std::string("ZCMInitialize ") + (szConfiguration != nullptr ? szConfiguration : "(null)"));
    return static_cast<std::int32_t>(zxfake::TakeScripted("ZCMInitialize").value_or(ZCM_OK));
}

ZX_FAKE_EXPORT std::int32_t ZCMUninitialize()
{
    return zxfake::Answer("ZCMUninitialize", ZCM_OK);
}

ZX_FAKE_UNCALLED(ZCMGetVersionA, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMGetErrorDescriptionA, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMCreateDeviceHandle, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMEnumerateDevices, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMDestroyHandle, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMRegisterCallback, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMExecute, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMListAvailablePlugins, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMListSupportedDevices, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMSetCaptureMode, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMStartCapture, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMStopCamera, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMStopCapture, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMGetSupportedFeatures, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMSetFeatureInteger, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMGetFeatureInteger, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMCreateDeviceHandleFromPath, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMSetFeatureIntegerArray, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMGetFeatureIntegerArray, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMGetFrameDefinition, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMSetFrameDefinition, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMGetAdvancedConfiguration, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMSetAdvancedConfiguration, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMGetSupportedFrameDefinition, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMGetVersionPlugin, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMRegisterDevice, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMUnregisterDevice, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMSetFeatureDouble, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMGetFeatureDouble, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMSetFeatureByteArray, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMGetFeatureByteArray, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMSetFrameTransformation, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMGetFrameTransformation, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZCMGetFeatureRangeDouble, QRK_ERROR_NOT_IMPLEMENTED)
