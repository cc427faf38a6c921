#pragma once

#include <cstdint>

// The maker's USB vendor id; a build may override it with the cache variable ZX_ZELMORIX_VID.
#ifndef ZX_ZELMORIX_VID
#define ZX_ZELMORIX_VID 0x5A4D
#endif

inline constexpr std::uint16_t ZELMORIX_VID = ZX_ZELMORIX_VID;

// The company name used where a device of the maker reports no manufacturer.
inline constexpr const char* kZelmorixCompanyName = "ZELMORIX";
