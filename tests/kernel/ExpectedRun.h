#pragma once

// The raw-USB test of one configured device run in-process over the simulated transport: the
// report lines and the images the same test gives over a kernel's USB stack.

#include "KernelDeviceSettings.h"
#include "devicetest/DiagLogger.h"
#include "devicetest/DiagnosticRunner.h"

#include <filesystem>

// Writes the test's images into `folder`.
EDiagResult RunExpected(const KernelDeviceSettings& settings, const std::filesystem::path& folder,
                        ClDiagLogger& logger);
