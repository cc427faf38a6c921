#pragma once

// Looks for a part in a text the tests read back (console output, a log, a report).

#include <cstddef>
#include <string>

inline bool Contains(const std::string& strText, const std::string& strPart)
{
    return strText.find(strPart) != std::string::npos;
}

// How often the part stands in the text, overlapping ones included.
inline std::size_t Occurrences(const std::string& strText, const std::string& strPart)
{
    std::size_t nCount = 0;
    for (std::size_t nPos = strText.find(strPart); nPos != std::string::npos; nPos = strText.find(strPart, nPos + 1))
        ++nCount;
    return nCount;
}
