#pragma once

// Calls through an SDK entry point that the library may lack. A null entry throws ClException -107
// naming the entry point before anything is called, so a missing optional function becomes an
// error the caller reports instead of a jump through null.

#include <utility>

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"

template <class TFunction>
TFunction* RequireEntry(TFunction* pfnEntry, const char* szName)
{
    if (pfnEntry == nullptr)
        throw ClException(szName, QRK_ERROR_LIBRARY_FUNCTION_LOAD_FAILED, true);
    return pfnEntry;
}

template <class TFunction, class... TArgs>
decltype(auto) CallEntry(TFunction* pfnEntry, const char* szName, TArgs&&... args)
{
    return RequireEntry(pfnEntry, szName)(std::forward<TArgs>(args)...);
}
