#include "platform/DynamicLibrary.h"

#include <dlfcn.h>
#include <link.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/ElfSections.h"
#include "platform/SystemError.h"

namespace {

std::string TakeLoaderError()
{
    const char* szError = dlerror();
    return szError != nullptr ? szError : std::string();
}

struct ClModuleCloser
{
    void operator()(void* hModule) const { dlclose(hModule); }
};

// The folders the loader searches for a bare name asked by this program, in its order
// (LD_LIBRARY_PATH, the program's run path, the system folders).
std::vector<std::filesystem::path> LoaderSearchFolders()
{
    const std::unique_ptr<void, ClModuleCloser> program(dlopen(nullptr, RTLD_LAZY));
    Dl_serinfo sizes{};
    if (program == nullptr || dlinfo(program.get(), RTLD_DI_SERINFOSIZE, &sizes) != 0) {
        return {};
    }
    std::vector<Dl_serinfo> storage(sizes.dls_size / sizeof(Dl_serinfo) + 1);
    Dl_serinfo* pInfo = storage.data();
    *pInfo = sizes;
    if (dlinfo(program.get(), RTLD_DI_SERINFOSIZE, pInfo) != 0 || dlinfo(program.get(), RTLD_DI_SERINFO, pInfo) != 0) {
        return {};
    }
    std::vector<std::filesystem::path> folders;
    for (unsigned int i = 0; i < pInfo->dls_cnt; ++i) {
        folders.emplace_back(pInfo->dls_serpath[i].dls_name);
    }
    return folders;
}

// The file the loader would map for a name or path; none when it finds none (the loader then
// fails on its own).
std::optional<std::filesystem::path> FileToLoad(const std::string& strNameOrPath)
{
    std::error_code error;
    if (strNameOrPath.find('/') != std::string::npos) {
        return std::filesystem::path(strNameOrPath);
    }
    for (const std::filesystem::path& folder : LoaderSearchFolders()) {
        const std::filesystem::path candidate = (folder.empty() ? std::filesystem::path(".") : folder) / strNameOrPath;
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate;
        }
    }
    return std::nullopt;
}

class ClLinuxDynamicLibrary final : public IDynamicLibrary
{
public:
    ModuleHandle Load(const std::string& strNameOrPath) override
    {
        // A file cut short (an interrupted install) would be mapped past its end and fault.
        const std::optional<std::filesystem::path> file = FileToLoad(strNameOrPath);
        std::error_code error;
        if (file && std::filesystem::exists(*file, error) && !IsLoadableElfFile(*file)) {
            SetLastSystemError(WinError::kBadExeFormat, file->string() + ": " + ErrnoText(ENOEXEC));
            return nullptr;
        }
        dlerror();
        ModuleHandle hModule = dlopen(strNameOrPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (hModule == nullptr) {
            SetLastSystemError(WinError::kModNotFound, TakeLoaderError());
        }
        return hModule;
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
};

} // namespace

std::shared_ptr<IDynamicLibrary> CreateLinuxDynamicLibrary()
{
    return std::make_shared<ClLinuxDynamicLibrary>();
}
