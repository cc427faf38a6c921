#pragma once

// A wrapper's entry points as a table for the binding tests: in binding order, each with whether
// the library must provide it and the member the wrapper binds it to.

#include <functional>
#include <string>
#include <vector>

template <class TOwner>
struct STEntryRow
{
    std::string name;
    bool bRequired;
    std::function<const void*(const TOwner&)> member;
};

template <class TOwner, class TFunction>
STEntryRow<TOwner> Required(const char* szName, TFunction* TOwner::*pMember)
{
    return {szName, true, [pMember](const TOwner& owner) { return reinterpret_cast<const void*>(owner.*pMember); }};
}

template <class TOwner, class TFunction>
STEntryRow<TOwner> Optional(const char* szName, TFunction* TOwner::*pMember)
{
    return {szName, false, [pMember](const TOwner& owner) { return reinterpret_cast<const void*>(owner.*pMember); }};
}

template <class TOwner>
std::vector<std::string> EntryNames(const std::vector<STEntryRow<TOwner>>& rows)
{
    std::vector<std::string> vNames;
    for (const auto& row : rows)
        vNames.push_back(row.name);
    return vNames;
}
