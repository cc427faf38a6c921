#pragma once

#include <string>

// One loaded driver of the drivers section.
struct STDriverInfo
{
    std::string m_strName;
    std::string m_strPath;
    // The file's version, or a single blank when none could be read.
    std::string m_strVersion;
};

// The file's version as "major.minor.build.revision", or an empty text when it has none.
std::string GetFileVersionText(const std::string& strPath);

// Whether the components section lists a file of this name: libraries, programs, packages and
// drivers by their extension, shared objects (also versioned ones) and kernel modules.
bool IsComponentFileName(const std::string& strName);
