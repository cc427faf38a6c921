/*
 * Turns failures of the device registry into exceptions, so a constructor that returns holds a
 * listing.
 */
#include "usb/SetupApiWrapper.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"

void ThrowRegistryError(std::string_view function, std::uint32_t error)
{
    const std::string text = std::string(function) + " (" + std::to_string(error) + ")";
    throw ClException(text.c_str(), QRK_ERROR_DEVICE_INTERNAL, true);
}

SetupApiWrapper::SetupApiWrapper(IDeviceRegistry& registry, const DeviceGuid& interfaceClass,
                                 std::u16string_view enumerator, std::uint32_t flags)
{
    std::uint32_t error = WinError::kSuccess;
    m_pSet = registry.GetClassDevs(interfaceClass, enumerator, flags, error);
    // A null set reported with success is thrown as kGenFailure, since a success number in the
    // text would hide the failure.
    if (!m_pSet)
        ThrowRegistryError("SetupDiGetClassDevs", error == WinError::kSuccess ? WinError::kGenFailure : error);
}
