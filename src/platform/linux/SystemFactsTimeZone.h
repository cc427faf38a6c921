#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The time-zone value of the system-information text: the zone that the process's local times
// follow (the TZ variable as the C library reads it, else the system's zone), followed by the
// system's zone when the two differ. Zone files are looked up below root, in TZDIR when it is set.
std::string DescribeTimeZone(const std::filesystem::path& root, const std::optional<std::string>& tz,
                             const std::optional<std::string>& tzDir);
