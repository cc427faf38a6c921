#pragma once

// Looks for a part in a text the tests read back (console output, a log, a report).

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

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

// Some line of the text holds every one of the pieces.
inline bool LineWithAll(const std::string& strText, const std::vector<std::string>& vPieces)
{
    std::size_t nBegin = 0;
    while (nBegin < strText.size()) {
        const std::size_t nEnd = std::min(strText.find('\n', nBegin), strText.size());
        const std::string strLine = strText.substr(nBegin, nEnd - nBegin);
        if (std::all_of(vPieces.begin(), vPieces.end(),
                        [&strLine](const std::string& strPiece) { return Contains(strLine, strPiece); }))
            return true;
        nBegin = nEnd + 1;
    }
    return false;
}
