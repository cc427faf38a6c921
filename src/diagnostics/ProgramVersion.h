#pragma once

#include <string_view>

// The program's version comes from the project's version in the top CMakeLists.txt, handed to the run and
// everything above it by zx_diagnostics.
#ifndef ZX_PROGRAM_VERSION
#error "ZX_PROGRAM_VERSION is defined by the build through zx_diagnostics"
#endif

// "ZELMORIX Scanner Diagnostic Tool v<version>": the banner, and the head of the report's and window's title.
inline constexpr std::string_view kProgramTitle = "ZELMORIX Scanner Diagnostic Tool v" ZX_PROGRAM_VERSION;
// The report's and the window's title.
inline constexpr std::string_view kProgramTitleX64 = "ZELMORIX Scanner Diagnostic Tool v" ZX_PROGRAM_VERSION "  (x64)";
