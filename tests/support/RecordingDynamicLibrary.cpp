/*
 * Wraps a real IDynamicLibrary so that calls are noted in public lists and counters, or chosen
 * loads are refused before the real loader sees them, and asks the process itself whether a file
 * is loaded.
 */
#include "support/RecordingDynamicLibrary.h"

#include <dlfcn.h>

#include "platform/SystemError.h"

IDynamicLibrary::ModuleHandle ClRecordingDynamicLibrary::Load(const std::string& strNameOrPath)
{
    // Taken before the push, and refused loads use up an index too: after FailLoad(1) the second
    // load fails and the third goes through.
    const std::size_t nIndex = vLoads.size();
    vLoads.push_back(strNameOrPath);
    if (m_failing.count(nIndex) != 0)
        return nullptr;
    ModuleHandle hModule = m_pReal->Load(strNameOrPath);
    if (hModule != nullptr)
        ++nHeld;
    return hModule;
}

bool ClRecordingDynamicLibrary::Free(ModuleHandle hModule)
{
    ++nFrees;
    const bool bFreed = m_pReal->Free(hModule);
    // Only a successful free lowers nHeld; nFrees counts the attempt either way.
    if (bFreed)
        --nHeld;
    return bFreed;
}

IDynamicLibrary::ModuleHandle ClLoaderWithout::Load(const std::string& strNameOrPath)
{
    for (const std::string& strMissing : m_vMissing)
        if (strNameOrPath.find(strMissing) != std::string::npos) {
            SetLastSystemError(WinError::kModNotFound, "no such library here");
            return nullptr;
        }
    return m_pReal->Load(strNameOrPath);
}

void* ClRecordingDynamicLibrary::FindSymbol(ModuleHandle hModule, const std::string& strSymbol)
{
    vLookups.push_back(strSymbol);
    return m_pReal->FindSymbol(hModule, strSymbol);
}

std::optional<std::string> ClRecordingDynamicLibrary::ModulePath(ModuleHandle hModule)
{
    return m_pReal->ModulePath(hModule);
}

bool IsLibraryLoaded(const std::filesystem::path& file)
{
    // RTLD_NOLOAD yields a handle only for a file already loaded; that handle adds a reference,
    // which dlclose gives back.
    void* hModule = ::dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (hModule == nullptr)
        return false;
    ::dlclose(hModule);
    return true;
}
