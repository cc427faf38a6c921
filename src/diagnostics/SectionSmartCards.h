#pragma once

#include <string>

// The outcome for one smart-card reader: the result cell and 0 normal, 1 error, 2 unexpected state.
struct STReaderResult
{
    std::string m_strText;
    int m_nResult = 0;
};
