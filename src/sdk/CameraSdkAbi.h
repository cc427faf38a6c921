#pragma once

// The binary boundary of the maker's camera SDK: the entry points the QNS1 tools call, the device
// record and the flash device command that ZCMExecute carries. Shared by the wrapper and the fake
// SDK of the tests. Records are little-endian and packed; addresses inside them are 8 bytes.

#include <cstddef>
#include <cstdint>

#include "foundation/ErrorCodes.h"

static_assert(sizeof(void*) == 8, "the SDK's records hold 64-bit addresses");

// Opaque device handle; null means none.
using ZCMHandle = void*;

// 0 for success; ZCMEnumerateDevices answers QRK_ERROR_SIZE_TOO_SMALL (-702) with the count.
inline constexpr std::int32_t ZCM_OK = QRK_SUCCESS;

// The execute mode of device commands.
inline constexpr std::int32_t ZCM_EXECUTE_DEVICE_COMMAND = 3;

// The flash command and its payload.
inline constexpr std::uint32_t ZCM_COMMAND_FLASH = 5200;
inline constexpr std::uint8_t ZCM_FLASH_REQUEST = 0xFD;
inline constexpr std::uint8_t ZCM_FLASH_SET_ADDRESS = 1;
inline constexpr std::uint8_t ZCM_FLASH_TRANSFER = 2;
inline constexpr std::uint32_t ZCM_DIRECTION_TO_DEVICE = 0x01;
inline constexpr std::uint32_t ZCM_DIRECTION_FROM_DEVICE = 0x81;

#pragma pack(push, 1)

// One camera found; filled by the SDK and handed back unchanged to open it.
struct STZCMDeviceInfo
{
    std::uint8_t data[40];
};

// A device command as ZCMExecute takes it.
struct STZCMCommand
{
    std::uint32_t id;            // ZCM_COMMAND_FLASH
    std::uint32_t payloadLength; // sizeof(STZCMFlashPayload)
    std::uint32_t reserved;      // 0
    void* payload;
};

// The payload of a flash command.
struct STZCMFlashPayload
{
    std::uint8_t request;   // ZCM_FLASH_REQUEST
    std::uint8_t operation; // ZCM_FLASH_SET_ADDRESS or ZCM_FLASH_TRANSFER
    void* data;
    std::uint64_t length;    // 4 for an address, 32 for sector data
    std::uint32_t direction; // ZCM_DIRECTION_TO_DEVICE or ZCM_DIRECTION_FROM_DEVICE
};

#pragma pack(pop)

static_assert(sizeof(STZCMDeviceInfo) == 40);
static_assert(sizeof(STZCMCommand) == 20);
static_assert(offsetof(STZCMCommand, payloadLength) == 4);
static_assert(offsetof(STZCMCommand, reserved) == 8);
static_assert(offsetof(STZCMCommand, payload) == 12);
static_assert(sizeof(STZCMFlashPayload) == 22);
static_assert(offsetof(STZCMFlashPayload, operation) == 1);
static_assert(offsetof(STZCMFlashPayload, data) == 2);
static_assert(offsetof(STZCMFlashPayload, length) == 10);
static_assert(offsetof(STZCMFlashPayload, direction) == 18);

extern "C" {

typedef std::int32_t ZCMInitializeFn(const char* szConfiguration);
typedef std::int32_t ZCMUninitializeFn();
typedef std::int32_t ZCMCreateDeviceHandleFn(ZCMHandle* phDevice, const STZCMDeviceInfo* pDevice);
typedef std::int32_t ZCMDestroyHandleFn(ZCMHandle* phDevice);
// pDevices may be null; *pnCount is the room in records on entry and the camera count on return.
typedef std::int32_t ZCMEnumerateDevicesFn(STZCMDeviceInfo* pDevices, std::uint64_t* pnCount,
                                           std::uint32_t nCameraType);
// The device commands: (handle, ZCM_EXECUTE_DEVICE_COMMAND, command, sizeof(STZCMCommand), null, 0).
typedef std::int32_t ZCMExecuteFn(ZCMHandle hDevice, std::int32_t nMode, void* pInput, std::uint64_t nInputSize,
                                  void* pOutput, std::uint64_t nOutputSize);

// Entry points the system binds but never calls; their arguments are not part of this boundary.
typedef std::int32_t ZCMUncalledFn();

} // extern "C"
