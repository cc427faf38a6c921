// A stand-in for the maker's print-capture API. ZqvPRInitialize logs "ZqvPRInitialize <value>" and
// answers 0 for 0, ZqvPRUninitialize logs its name and answers 0; every other entry point logs its
// bare name and answers -106 unless scripted. The scanner behaviour the print-capture tests need is
// added where those tests are built.

#include <cstdint>

#include "fakes/control/FakeCalls.h"
#include "foundation/ErrorCodes.h"
#include "sdk/PrintCaptureAbi.h"

ZX_FAKE_EXPORT std::int32_t ZqvPRInitialize(std::int32_t nReserved)
{
    return zxfake::AnswerInitialize("ZqvPRInitialize", nReserved);
}

ZX_FAKE_EXPORT std::int32_t ZqvPRUninitialize()
{
    return zxfake::Answer("ZqvPRUninitialize", ZQVPR_OK);
}

ZX_FAKE_UNCALLED(ZqvPRGetScanners, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPROpenScanner, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRCloseScanner, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetImageSize, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetPreviewImageSize, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetSerialNumber, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRSetLED, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRLiveDetection, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetImage, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetPreviewImage, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRSetPropertyA, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetPropertyA, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetErrorDescriptionA, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetSpecificScanners, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRSetDisplayData, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRBeep, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetVersionInfo, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRSetCaptureMode, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetPreviewImageInfo, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetRollImageSize, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetImageDPI, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetPreviewImageDPI, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetRollImageDPI, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetRollImageInfo, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRGetScannerCondition, QRK_ERROR_NOT_IMPLEMENTED)
ZX_FAKE_UNCALLED(ZqvPRExtendedScannerAccess, QRK_ERROR_NOT_IMPLEMENTED)
