#pragma once

// The real loader, recording what a wrapper asks of it: every symbol looked up (in order), every
// name or path loaded, the frees, and how many modules it still holds. A load can be made to
// fail, to stand for a library that cannot be loaded at that moment.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/DynamicLibrary.h"

class ClRecordingDynamicLibrary final : public IDynamicLibrary
{
public:
    ModuleHandle Load(const std::string& strNameOrPath) override;
    bool Free(ModuleHandle hModule) override;
    void* FindSymbol(ModuleHandle hModule, const std::string& strSymbol) override;
    std::optional<std::string> ModulePath(ModuleHandle hModule) override;

    // The load with this index (0 is the first load) fails as a missing library would.
    void FailLoad(std::size_t nIndex) { m_failing.insert(nIndex); }

    std::vector<std::string> vLookups;
    std::vector<std::string> vLoads; // as asked, failed ones included
    std::size_t nFrees = 0;
    int nHeld = 0;

private:
    std::shared_ptr<IDynamicLibrary> m_pReal = CreateLinuxDynamicLibrary();
    std::set<std::size_t> m_failing;
};

// The real loader, except that any name or path containing one of the given texts fails to load
// as a missing library does, to stand for a library that is not installed.
class ClLoaderWithout final : public IDynamicLibrary
{
public:
    explicit ClLoaderWithout(std::vector<std::string> vMissing) : m_vMissing(std::move(vMissing)) {}
    ModuleHandle Load(const std::string& strNameOrPath) override;
    bool Free(ModuleHandle hModule) override { return m_pReal->Free(hModule); }
    void* FindSymbol(ModuleHandle hModule, const std::string& strSymbol) override
    {
        return m_pReal->FindSymbol(hModule, strSymbol);
    }
    std::optional<std::string> ModulePath(ModuleHandle hModule) override { return m_pReal->ModulePath(hModule); }

private:
    std::vector<std::string> m_vMissing;
    std::shared_ptr<IDynamicLibrary> m_pReal = CreateLinuxDynamicLibrary();
};

// Whether the file is loaded in this process now (asked without loading it).
bool IsLibraryLoaded(const std::filesystem::path& file);
