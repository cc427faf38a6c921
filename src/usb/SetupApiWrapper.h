#pragma once

// One device listing of the registry, held for the lifetime of the object.

#include "platform/DeviceRegistry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class SetupApiWrapper
{
public:
    // Throws ClException -62 "SetupDiGetClassDevs (<error>)" when the listing cannot be made.
    SetupApiWrapper(IDeviceRegistry& registry, const DeviceGuid& interfaceClass, std::u16string_view enumerator,
                    std::uint32_t flags);

    IDeviceInfoSet& Get() const { return *m_pSet; }

private:
    std::unique_ptr<IDeviceInfoSet> m_pSet;
};

// Throws ClException -62 whose text is the failing call's name, " (", the error number and ")".
[[noreturn]] void ThrowRegistryError(std::string_view function, std::uint32_t error);
