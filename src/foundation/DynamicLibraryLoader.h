#pragma once

// Run-time loaded libraries. ClDynamicLibrary owns one loaded module; ClDynamicLibraryLoader adds
// a mutex around open/close and the path actually loaded, and is the base of every wrapper that
// binds a library's entry points.
//
// Library names: a Windows name "x.dll" (any case of ".dll") is opened as "libx.so"
// (MapLibraryName). A bare name is looked up in the executable's folder first, then by the
// system loader (LD_LIBRARY_PATH, ld.so cache); the current folder is never searched.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/DynamicLibrary.h"

// "zelmorixunifiedcapturesdk.dll" -> "libzelmorixunifiedcapturesdk.so"; a name that does not
// end in ".dll" (any case) is returned unchanged. Only the file-name part is mapped.
std::string MapLibraryName(std::string_view name);

// What a load of the name opens: the mapped name, taken from the executable's folder when it is a
// bare name found there, else left as it stands for the system loader.
std::string LocateLibrary(std::string_view name);

// The process's platform loader (the Linux one).
std::shared_ptr<IDynamicLibrary> DefaultDynamicLibraryApi();

class ClDynamicLibrary
{
public:
    explicit ClDynamicLibrary(std::shared_ptr<IDynamicLibrary> pApi = DefaultDynamicLibraryApi());
    // Releases a held module; a failure of that release is not reported.
    virtual ~ClDynamicLibrary();

    ClDynamicLibrary(const ClDynamicLibrary&) = delete;
    ClDynamicLibrary& operator=(const ClDynamicLibrary&) = delete;

    // Loads the module named by the UTF-8 text szName (mapped and looked up as above). A module
    // already held is released first. Failure: ClExDynamicLibraryLoadFail -200 naming szName.
    void Open(const char* szName);
    // Releases a held module (nothing without one). Failure: ClExDynamicLibraryLoadFail -204
    // naming the held name; the module stays held.
    void Close();

    bool IsLoaded() const { return m_hModule != nullptr; }
    // Forgets the held module without releasing it: a library that a thread was left inside stays
    // loaded for the rest of the process.
    void LeaveLoaded() { m_hModule = nullptr; }
    const std::string& GetName() const { return m_strName; }
    IDynamicLibrary::ModuleHandle GetHandle() const { return m_hModule; }

    // The held module's full path into szBuffer (nSize bytes); see the free function below.
    std::size_t GetPathNameModule(char* szBuffer, std::size_t nSize) const;

    // Looks szSymbol up in the held module and stores it in pEntry. A missing symbol throws
    // ClExDynamicLibraryLoadFail -206 naming it; pEntry is then left as it was.
    template <class TFunction>
    void BindEntryPoint(const char* szSymbol, TFunction*& pEntry) const
    {
        pEntry = reinterpret_cast<TFunction*>(RequireSymbol(szSymbol));
    }
    // The same for an entry point the library may lack: pEntry becomes null and nothing is
    // reported. Returns whether it was found.
    template <class TFunction>
    bool BindOptionalEntryPoint(const char* szSymbol, TFunction*& pEntry) const
    {
        pEntry = reinterpret_cast<TFunction*>(FindSymbol(szSymbol));
        return pEntry != nullptr;
    }

protected:
    IDynamicLibrary& Api() const { return *m_pApi; }

private:
    void* RequireSymbol(const char* szSymbol) const;
    void* FindSymbol(const char* szSymbol) const;

    std::shared_ptr<IDynamicLibrary> m_pApi;
    IDynamicLibrary::ModuleHandle m_hModule = nullptr;
    std::string m_strName;
};

// The full path of a module (null: the running executable) with its terminator into szBuffer,
// which holds nSize bytes. Returns the path's length. A path that does not fit throws
// ClExZelmorix -21 and leaves the buffer untouched; a failed query throws
// ClExDynamicLibraryLoadFail -204 naming "GetPathNameModule".
std::size_t GetPathNameModule(IDynamicLibrary::ModuleHandle hModule, char* szBuffer, std::size_t nSize);
std::size_t GetPathNameModule(IDynamicLibrary& api, IDynamicLibrary::ModuleHandle hModule, char* szBuffer,
                              std::size_t nSize);

class ClDynamicLibraryLoader : public ClDynamicLibrary
{
public:
    explicit ClDynamicLibraryLoader(std::shared_ptr<IDynamicLibrary> pApi = DefaultDynamicLibraryApi());
    ~ClDynamicLibraryLoader() override;

    // With a search list: the ';'-separated folders are searched first (SearchFileInPath,
    // relative folders taken from the executable's folder); the full path found replaces the
    // name, otherwise the name is opened as ClDynamicLibrary::Open opens it. A null list skips
    // the search.
    void Open(const char* szSearchList, const char* szName);
    void Open(const char* szName);
    void Close();

    // The name or full path of the last successful open; empty after Close.
    std::string GetPath() const;

private:
    void OpenLocked(const std::string& strNameOrPath);

    mutable std::mutex m_mutex;
    std::string m_strPath;
};
