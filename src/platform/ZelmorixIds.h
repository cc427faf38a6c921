#pragma once

#include <cstdint>

// The maker's USB vendor id. It comes from the build's cache variable ZX_ZELMORIX_VID, which zx_platform hands
// to every library above it; a translation unit that does not see it must not fall back to a value of its own,
// or a build with another id would split the ids between libraries.
#ifndef ZX_ZELMORIX_VID
#error "ZX_ZELMORIX_VID is defined by the build through zx_platform"
#endif

inline constexpr std::uint16_t ZELMORIX_VID = ZX_ZELMORIX_VID;

// Vendor ids of the other makers whose devices belong to the maker's families.
inline constexpr std::uint16_t kSensorVendorId = 0x1491;
inline constexpr std::uint16_t kTarnVendorId = 0x17B9;
inline constexpr std::uint16_t kFernwickVendorId = 0x152A;
// A WN1 that reports another maker's vendor id.
inline constexpr std::uint16_t kWN1SecondVendorId = 0x2D38;

// The company name used where a device of the maker reports no manufacturer.
inline constexpr const char* kZelmorixCompanyName = "ZELMORIX";
