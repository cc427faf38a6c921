#pragma once

// The binary boundary of the maker's unified-capture SDK library: entry-point signatures, the
// records that cross it, and the codes the device tests use. Shared by the SDK wrapper and the
// fake SDK of the tests, so both sides agree on every layout.
//
// Records are little-endian and packed; pointers inside records are 8 bytes (64-bit builds only).

#include <cstddef>
#include <cstdint>

#include "foundation/ErrorCodes.h"

static_assert(sizeof(void*) == 8, "the SDK's records hold 64-bit addresses");

// Opaque device handle; null means no device.
using ZUCHandle = void*;

// Answers are codes of the error table: 0 for success; QRK_ERROR_SIZE_TOO_SMALL (-702) asks for
// one more call with the room the SDK wrote back.
inline constexpr std::int32_t ZUC_OK = QRK_SUCCESS;

// Capture modes.
inline constexpr std::int32_t ZUC_CAPMODE_FINGER_AUTO_DETECT = 1;
inline constexpr std::int32_t ZUC_CAPMODE_DOCUMENT = 4;
inline constexpr std::int32_t ZUC_CAPMODE_HALF_PALM = 5;
inline constexpr std::int32_t ZUC_CAPMODE_FACE_AUTO_DETECT = 9;

// Feature ids and values.
inline constexpr std::int32_t ZUC_FEAT_ID_GUIDANCE_HAND = 13;
inline constexpr std::int32_t ZUC_GUIDANCE_SLAP_4_RIGHT = 23;
inline constexpr std::int32_t ZUC_FEAT_ID_INFO = 15;
inline constexpr std::int32_t ZUC_FEAT_ID_INTERNAL_DATA = 16;
inline constexpr std::int32_t ZUC_FEAT_ID_INTERNAL_CONFIGURATION = 18;
inline constexpr std::int32_t ZUC_FEAT_ID_FINGER_LIVENESS = 2000;
inline constexpr std::int32_t ZUC_FEAT_ID_DOCUMENT_CAPTURE = 3000;
inline constexpr std::int32_t ZUC_FEAT_ID_RFID_READER_NAMES = 3002;

// Event ids.
inline constexpr std::int32_t ZUC_EVENT_ERROR = 2;
inline constexpr std::int32_t ZUC_EVENT_HALF_PALM_RESULT = 1000;
inline constexpr std::int32_t ZUC_EVENT_FINGER_RESULT = 1002;
inline constexpr std::int32_t ZUC_EVENT_DOCUMENT_RESULT = 2001;
inline constexpr std::int32_t ZUC_EVENT_FACE_RESULT = 6001;

// Kinds of event items.
inline constexpr std::int32_t ZUC_ITEM_ERROR = 0;
inline constexpr std::int32_t ZUC_ITEM_IMAGE = 1;

// Image types of image payloads.
inline constexpr std::int32_t ZUC_IMAGE_HALF_PALM = 1;
inline constexpr std::int32_t ZUC_IMAGE_FINGER = 2;
inline constexpr std::int32_t ZUC_IMAGE_DOCUMENT = 6;
inline constexpr std::int32_t ZUC_IMAGE_FACE = 12;
inline constexpr std::int32_t ZUC_IMAGE_FINGER_RAW = 0x10000002;

// A device filter: (vendor id << 16) | product id.
constexpr std::uint32_t ZUCDeviceFilter(std::uint16_t nVendorId, std::uint16_t nProductId)
{
    return (static_cast<std::uint32_t>(nVendorId) << 16) | nProductId;
}

#pragma pack(push, 1)

// One plug-in the SDK has loaded.
struct STPluginInfo
{
    std::uint8_t reserved[40];
    std::uint32_t version[4];
    char name[32];         // zero-terminated
    char description[256]; // zero-terminated
};

// One device found; handed back to the SDK unchanged to open it.
struct STDeviceInfo
{
    std::uint8_t reserved[8];
    char name[32]; // zero-terminated
};

// One feature a device supports.
struct STFeatureInfo
{
    std::int32_t id;
    std::uint8_t reserved[16];
};

// One item of an event; items are packed one after the other.
struct STEventItem
{
    std::int32_t kind; // ZUC_ITEM_ERROR or ZUC_ITEM_IMAGE
    const void* payload;
};

// Payload of an image item: a BMP file image ("BM") or a packed DIB in memory.
struct STEventImage
{
    std::int32_t type;
    const void* image;
};

// Payload of an error item.
struct STEventError
{
    std::int32_t code;
    const char* text; // zero-terminated
};

#pragma pack(pop)

// Every field the SDK reads or writes sits at its fixed offset; a moved field breaks the build.
static_assert(sizeof(STPluginInfo) == 344);
static_assert(offsetof(STPluginInfo, version) == 40);
static_assert(sizeof(STPluginInfo::version) == 16);
static_assert(offsetof(STPluginInfo, name) == 56);
static_assert(offsetof(STPluginInfo, description) == 88);
static_assert(sizeof(STPluginInfo::description) == 256);
static_assert(sizeof(STDeviceInfo) == 40);
static_assert(offsetof(STDeviceInfo, name) == 8);
static_assert(sizeof(STDeviceInfo::name) == 32);
static_assert(sizeof(STFeatureInfo) == 20);
static_assert(offsetof(STFeatureInfo, id) == 0);
static_assert(sizeof(STEventItem) == 12);
static_assert(offsetof(STEventItem, kind) == 0);
static_assert(offsetof(STEventItem, payload) == 4);
static_assert(sizeof(STEventImage) == 12);
static_assert(offsetof(STEventImage, type) == 0);
static_assert(offsetof(STEventImage, image) == 4);
static_assert(sizeof(STEventError) == 12);
static_assert(offsetof(STEventError, code) == 0);
static_assert(offsetof(STEventError, text) == 4);

extern "C" {

// The event callback, called on a thread of the SDK while a capture runs. pFirst is not read by
// the system; pItems points to nItemCount packed items.
typedef void ZUCEventCallback(void* pFirst, std::int32_t nEventId, const STEventItem* pItems, std::uint64_t nItemCount,
                              void* pUserData);

typedef std::int32_t ZUCInitializeFn(std::int32_t nReserved);
typedef std::int32_t ZUCUninitializeFn();
typedef std::int32_t ZUCCreateDeviceHandleFn(ZUCHandle* phDevice, const STDeviceInfo* pDevice);
// pDevices may be null; *pnCount is the room in records on entry and the device count on return.
typedef std::int32_t ZUCEnumerateDevicesFn(STDeviceInfo* pDevices, std::uint64_t* pnCount, std::uint32_t nFilter);
typedef std::int32_t ZUCDestroyHandleFn(ZUCHandle* phDevice);
typedef std::int32_t ZUCRegisterCallbackFn(ZUCHandle hDevice, ZUCEventCallback* pCallback, void* pUserData);
typedef std::int32_t ZUCListAvailablePluginsFn(STPluginInfo* pPlugins, std::uint64_t* pnCount);
typedef std::int32_t ZUCSetCaptureModeFn(ZUCHandle hDevice, std::int32_t nMode);
typedef std::int32_t ZUCStartCaptureFn(ZUCHandle hDevice);
typedef std::int32_t ZUCTriggerCaptureFn(ZUCHandle hDevice);
typedef std::int32_t ZUCStopCaptureFn(ZUCHandle hDevice);
typedef std::int32_t ZUCGetSupportedFeaturesFn(ZUCHandle hDevice, STFeatureInfo* pFeatures, std::uint64_t* pnCount);
typedef std::int32_t ZUCSetFeatureByteArrayFn(ZUCHandle hDevice, std::int32_t nFeature, const std::uint8_t* pBytes,
                                              std::uint64_t nSize);
// pBytes may be null; *pnSize is the room in bytes on entry and the answer's size on return.
typedef std::int32_t ZUCGetFeatureByteArrayFn(ZUCHandle hDevice, std::int32_t nFeature, std::uint8_t* pBytes,
                                              std::uint64_t* pnSize);
typedef std::int32_t ZUCSetFeatureIntegerFn(ZUCHandle hDevice, std::int32_t nFeature, std::int32_t nValue);

// Entry points the system binds but never calls; their arguments are not part of this boundary.
typedef std::int32_t ZUCUncalledFn();

} // extern "C"
