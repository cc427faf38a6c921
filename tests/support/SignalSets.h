#pragma once

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

// A set of signals as a line of /proc/<pid>/status gives it ("SigBlk:\t0000000000010007"); nothing
// without that line.
inline std::optional<std::uint64_t> SignalSet(const std::string& strStatus, const std::string& strName)
{
    std::istringstream lines(strStatus);
    for (std::string strLine; std::getline(lines, strLine);) {
        if (strLine.starts_with(strName + ":"))
            return std::stoull(strLine.substr(strName.size() + 1), nullptr, 16);
    }
    return std::nullopt;
}

inline bool InSignalSet(std::uint64_t nSet, int nSignal)
{
    return (nSet & (std::uint64_t{1} << (nSignal - 1))) != 0;
}
