#pragma once

#include <span>

// The PNG files of the window, built into the program.
namespace EmbeddedImages {

// 370 x 29, 8-bit palette.
std::span<const unsigned char> Logo();
// 48 x 48 RGBA status icons.
std::span<const unsigned char> OkIcon();
std::span<const unsigned char> ErrorIcon();
std::span<const unsigned char> WarningIcon();
// The window icon in its five sizes, RGBA.
std::span<const unsigned char> AppIcon16();
std::span<const unsigned char> AppIcon32();
std::span<const unsigned char> AppIcon48();
std::span<const unsigned char> AppIcon64();
std::span<const unsigned char> AppIcon128();

} // namespace EmbeddedImages
