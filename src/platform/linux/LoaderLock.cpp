#include "platform/linux/LoaderLock.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

namespace {

// The loader's data: glibc's private _rtld_global, which holds dl_load_lock and its siblings.
struct STLoaderData
{
    const unsigned char* pBegin = nullptr;
    std::size_t nSize = 0;
};

STLoaderData& LoaderData()
{
    static auto* const pData = new STLoaderData();
    return *pData;
}

std::once_flag& PreparedOnce()
{
    static auto* const pOnce = new std::once_flag();
    return *pOnce;
}

// The fields of glibc's pthread_mutex_t on Linux that tell a locked recursive mutex and its owner.
struct STMutexWords
{
    int nLock;
    unsigned nCount;
    int nOwner;
    unsigned nUsers;
    int nKind;
};
static_assert(sizeof(STMutexWords) <= sizeof(pthread_mutex_t));
constexpr int kRecursiveKind = PTHREAD_MUTEX_RECURSIVE_NP;
constexpr int kKindMask = 3;

// Read word by word, as the owner writes them meanwhile.
int ReadWord(const unsigned char* pAt)
{
    int nWord = 0;
    __atomic_load(reinterpret_cast<const int*>(pAt), &nWord, __ATOMIC_RELAXED);
    return nWord;
}

bool ThreadOfThisProcess(pid_t nThread)
{
    std::error_code error;
    return nThread > 0 && std::filesystem::exists("/proc/self/task/" + std::to_string(nThread), error);
}

} // namespace

void PrepareLoaderLockLook()
{
    std::call_once(PreparedOnce(), [] {
        void* pData = dlsym(RTLD_DEFAULT, "_rtld_global");
        Dl_info info{};
        void* pEntry = nullptr;
        if (pData == nullptr || dladdr1(pData, &info, &pEntry, RTLD_DL_SYMENT) == 0 || pEntry == nullptr)
            return;
        const auto* pSymbol = static_cast<const ElfW(Sym)*>(pEntry);
        LoaderData() = {static_cast<const unsigned char*>(pData), static_cast<std::size_t>(pSymbol->st_size)};
    });
}

std::optional<std::vector<pid_t>> LoaderLockHolders()
{
    const STLoaderData& data = LoaderData();
    if (data.pBegin == nullptr || data.nSize < sizeof(pthread_mutex_t))
        return std::nullopt;
    std::vector<pid_t> vHolders;
    for (std::size_t nAt = 0; nAt + sizeof(pthread_mutex_t) <= data.nSize; nAt += alignof(pthread_mutex_t)) {
        const unsigned char* pMutex = data.pBegin + nAt;
        const auto word = [pMutex](std::size_t nOffset) { return ReadWord(pMutex + nOffset); };
        if ((word(offsetof(STMutexWords, nKind)) & kKindMask) != kRecursiveKind ||
            word(offsetof(STMutexWords, nLock)) == 0 || word(offsetof(STMutexWords, nCount)) <= 0)
            continue;
        const pid_t nOwner = word(offsetof(STMutexWords, nOwner));
        if (ThreadOfThisProcess(nOwner) && std::find(vHolders.begin(), vHolders.end(), nOwner) == vHolders.end())
            vHolders.push_back(nOwner);
    }
    return vHolders;
}
