#include "platform/DynamicLibrary.h"

#include <dlfcn.h>
#include <link.h>

#include <cerrno>
#include <condition_variable>
#include <thread>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/linux/LoaderFiles.h"
#include "platform/linux/LoaderLock.h"
#include "platform/SystemError.h"

namespace {

std::string TakeLoaderError()
{
    const char* szError = dlerror();
    return szError != nullptr ? szError : std::string();
}

// The loader names the file it could not open first: a name it found no file of is named as asked, a
// library needed by one it found by the needed name. The words between are translated; errno's text
// follows the same locale.
bool LoaderFoundNoFile(const std::string& strNameOrPath, const std::string& strLoaderError)
{
    return strLoaderError.starts_with(strNameOrPath + ": ") && strLoaderError.ends_with(": " + ErrnoText(ENOENT));
}

// A file the load met: the file and the library that needs it.
std::string FileText(const STDamagedFile& found)
{
    std::string strText = found.file.string();
    if (!found.neededBy.empty())
        strText += " (needed by " + found.neededBy.string() + ")";
    return strText;
}

// The account of a refused file: the file, the library that needs it, what is wrong.
std::string DamageText(const STDamagedFile& damaged)
{
    const std::string strFormat = damaged.eFault == EFileFault::eCutShort ? ErrnoText(ENOEXEC) + ", " : "";
    return FileText(damaged) + ": " + strFormat + damaged.strDefect;
}

// A request that takes the loader's lock and maps nothing: the program itself, already loaded. Made on a
// thread of its own, which a held lock keeps for good; the answer waits for it within the bound only.
bool LoaderAnswersWithin(std::chrono::milliseconds bound)
{
    struct STLook
    {
        std::mutex mutex;
        std::condition_variable answered;
        bool bAnswered = false;
    };
    const auto pLook = std::make_shared<STLook>();
    std::thread look([pLook] {
        if (void* pProgram = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD))
            dlclose(pProgram);
        const std::lock_guard lock(pLook->mutex);
        pLook->bAnswered = true;
        pLook->answered.notify_all();
    });
    std::unique_lock lock(pLook->mutex);
    const bool bAnswered = pLook->answered.wait_for(lock, bound, [&pLook] { return pLook->bAnswered; });
    lock.unlock();
    if (bAnswered)
        look.join();
    else
        look.detach();
    return bAnswered;
}

class ClLinuxDynamicLibrary final : public IDynamicLibrary
{
public:
    explicit ClLinuxDynamicLibrary(const std::filesystem::path& root)
        : m_Files([root] { return ProcessLoaderSearch(root); }, ProcessLoadedNames())
    {
        PrepareLoaderLockLook();
    }

    ModuleHandle Load(const std::string& strNameOrPath) override
    {
        // A file cut short (an interrupted install), the one named or one it needs, would be mapped
        // past its end and fault, and the loader would wait on a FIFO for ever; anything else is left
        // to the loader, with its own error.
        const STLoadFindings findings = m_Files.Check(strNameOrPath);
        if (findings.damaged) {
            SetLastSystemError(WinError::kBadExeFormat, DamageText(*findings.damaged));
            return nullptr;
        }
        dlerror();
        ModuleHandle hModule = dlopen(strNameOrPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (hModule != nullptr)
            return hModule;
        const std::string strLoaderError = TakeLoaderError();
        if (findings.unreadable) {
            // The loader searched on past a file it may not open and names only the last place it
            // looked; the file it passed over is the install the user has, with the loader's text for it.
            SetLastSystemError(WinError::kAccessDenied, FileText(*findings.unreadable) +
                                                            ": cannot open shared object file: " +
                                                            findings.unreadable->strDefect);
        } else if (findings.passedOver) {
            // It found a copy further on and failed for another reason: its error stands.
            SetLastSystemError(WinError::kAccessDenied, strLoaderError + " (passed over " +
                                                            FileText(*findings.passedOver) + ": " +
                                                            findings.passedOver->strDefect + ")");
        } else {
            SetLastSystemError(LoaderFoundNoFile(strNameOrPath, strLoaderError) ? WinError::kModNotFound
                                                                                : WinError::kDllInitFailed,
                               strLoaderError);
        }
        return nullptr;
    }

    bool Free(ModuleHandle hModule) override
    {
        if (hModule == nullptr) {
            SetLastSystemError(WinError::kInvalidHandle);
            return false;
        }
        dlerror();
        if (dlclose(hModule) != 0) {
            SetLastSystemError(WinError::kInvalidHandle, TakeLoaderError());
            return false;
        }
        return true;
    }

    void* FindSymbol(ModuleHandle hModule, const std::string& strSymbol) override
    {
        if (hModule == nullptr) {
            SetLastSystemError(WinError::kInvalidHandle);
            return nullptr;
        }
        dlerror();
        void* pSymbol = dlsym(hModule, strSymbol.c_str());
        const std::string strError = TakeLoaderError();
        if (pSymbol == nullptr) {
            SetLastSystemError(WinError::kProcNotFound, strError);
        }
        return pSymbol;
    }

    std::optional<std::string> ModulePath(ModuleHandle hModule) override
    {
        std::error_code error;
        if (hModule == nullptr) {
            const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
            if (error) {
                SetLastSystemErrorFromErrno(error.value());
                return std::nullopt;
            }
            return self.string();
        }
        link_map* pMap = nullptr;
        dlerror();
        if (dlinfo(hModule, RTLD_DI_LINKMAP, &pMap) != 0 || pMap == nullptr || pMap->l_name == nullptr ||
            pMap->l_name[0] == '\0') {
            SetLastSystemError(WinError::kInvalidHandle, TakeLoaderError());
            return std::nullopt;
        }
        const std::filesystem::path path = std::filesystem::absolute(pMap->l_name, error);
        if (error) {
            SetLastSystemErrorFromErrno(error.value());
            return std::nullopt;
        }
        return path.string();
    }

    bool MapsNothing(const std::string& strNameOrPath) override { return m_Files.MapsNothing(strNameOrPath); }
    bool AnswersWithin(std::chrono::milliseconds bound) override { return LoaderAnswersWithin(bound); }
    std::optional<std::vector<pid_t>> LockHolders() override { return LoaderLockHolders(); }

private:
    const ClLoaderFiles m_Files;
};

} // namespace

std::shared_ptr<IDynamicLibrary> CreateLinuxDynamicLibrary(const std::filesystem::path& root)
{
    return std::make_shared<ClLinuxDynamicLibrary>(root);
}

namespace {

std::mutex g_ProcessLoaderMutex;

// Kept for good (never destroyed): the wrappers a static holds free their libraries through it at the
// process's end, and the bounded loader's own thread must not be stopped under them.
std::shared_ptr<IDynamicLibrary>& ProcessLoaderSlot()
{
    static auto* const pApi = new std::shared_ptr<IDynamicLibrary>();
    return *pApi;
}

} // namespace

std::shared_ptr<IDynamicLibrary> ProcessDynamicLibrary()
{
    const std::lock_guard lock(g_ProcessLoaderMutex);
    std::shared_ptr<IDynamicLibrary>& pApi = ProcessLoaderSlot();
    if (!pApi)
        pApi = CreateLinuxDynamicLibrary();
    return pApi;
}

void SetProcessDynamicLibrary(std::shared_ptr<IDynamicLibrary> pApi)
{
    const std::lock_guard lock(g_ProcessLoaderMutex);
    ProcessLoaderSlot() = std::move(pApi);
}
