#include "devicetest/BoundedDynamicLibrary.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include <sys/stat.h>

#include "platform/LoadCheck.h"
#include "platform/SystemError.h"

namespace {

// The threads' names, which the calls given up on carry as their library.
constexpr const char* kCheckThread = "the load check";
constexpr const char* kLoaderThread = "the system loader";

struct STWaitScope
{
    std::mutex mutex;
    STCallWaiter waiter;
    std::thread::id thread;
    // Counts the scopes begun: a refusal stands within one.
    unsigned nGeneration = 0;
};

STWaitScope& WaitScope()
{
    static STWaitScope scope;
    return scope;
}

// How a load made on this thread waits.
STCallWaiter WaiterHere()
{
    STWaitScope& scope = WaitScope();
    const std::lock_guard lock(scope.mutex);
    return scope.thread == std::this_thread::get_id() ? scope.waiter : STCallWaiter{};
}

unsigned ScopeGeneration()
{
    STWaitScope& scope = WaitScope();
    const std::lock_guard lock(scope.mutex);
    return scope.nGeneration;
}

// A file as loaded now: a path's file by its identity and time, so that a file replaced is checked again;
// a bare name by itself.
using FileKey = std::tuple<std::string, dev_t, ino_t, long long>;

FileKey KeyOf(const std::string& strNameOrPath)
{
    struct stat info{};
    if (strNameOrPath.find('/') == std::string::npos || stat(strNameOrPath.c_str(), &info) != 0)
        return {strNameOrPath, 0, 0, 0};
    return {strNameOrPath, info.st_dev, info.st_ino,
            static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec};
}

// The call last given up on that may hold the system loader (not a load of this loader's own).
std::string LoaderHeldBy()
{
    const std::vector<STGivenUpCall> vCalls = GivenUpCalls();
    for (auto it = vCalls.rbegin(); it != vCalls.rend(); ++it) {
        if (it->strLibrary != kCheckThread && it->strLibrary != kLoaderThread)
            return ": the system loader is held by a call given up on (" + it->strText +
                   (it->strWhere.empty() ? "" : ", in " + it->strWhere) + ")";
    }
    return {};
}

// The C library links its unwinder through the loader the first time an exception passes a frame of its
// own (std::call_once): done while the loader is free, since later a thread left inside a load may hold it.
void LinkTheUnwinder()
{
    std::once_flag once;
    try {
        std::call_once(once, [] { throw 0; });
    } catch (int) {
    }
}

class ClBoundedDynamicLibrary final : public IDynamicLibrary
{
public:
    ClBoundedDynamicLibrary(std::shared_ptr<IDynamicLibrary> pInner, std::chrono::milliseconds bound)
        : m_pInner(std::move(pInner)), m_Bound(bound), m_LoaderThread(kLoaderThread, bound)
    {
        LinkTheUnwinder();
        m_LoaderThread.SetHungWording([this](const char* szCall, const std::string& strSeconds) {
            const std::string strCall = *szCall != '\0' ? std::string(" ") + szCall : std::string();
            return m_strCurrent + " had not finished" + strCall + " after " + strSeconds + " s" + m_strHeldBy;
        });
    }

    ModuleHandle Load(const std::string& strNameOrPath) override
    {
        const std::lock_guard lock(m_mutex);
        if (!m_strLoaderHeld.empty())
            return Refuse(strNameOrPath + " was not tried: the system loader is held (" + m_strLoaderHeld + ")");
        if (const std::optional<std::string> refusal = CheckInChild(strNameOrPath))
            return Refuse(*refusal);
        const auto outcome = OnLoaderThread(strNameOrPath, "loading", true, [pInner = m_pInner, strNameOrPath] {
            const ModuleHandle hModule = pInner->Load(strNameOrPath);
            return std::make_pair(hModule, hModule == nullptr ? GetLastSystemError() : STSystemError{});
        });
        if (!outcome)
            return nullptr;
        if (outcome->first == nullptr) {
            SetLastSystemError(outcome->second.nCode, outcome->second.strDetail);
            return nullptr;
        }
        m_Names[outcome->first] = strNameOrPath;
        return outcome->first;
    }

    bool Free(ModuleHandle hModule) override
    {
        const std::lock_guard lock(m_mutex);
        const std::string strName = NameOf(hModule);
        if (!m_strLoaderHeld.empty()) {
            // An unload would wait for the loader's lock; the library stays loaded.
            SetLastSystemError(WinError::kTimeout,
                               strName + " was not unloaded: the system loader is held (" + m_strLoaderHeld + ")");
            return false;
        }
        // A destructor frees: an interrupt is taken at the run's next step.
        const auto outcome = OnLoaderThread(strName, "unloading", false, [pInner = m_pInner, hModule] {
            const bool bFreed = pInner->Free(hModule);
            return std::make_pair(bFreed, bFreed ? STSystemError{} : GetLastSystemError());
        });
        if (!outcome)
            return false;
        if (!outcome->first) {
            SetLastSystemError(outcome->second.nCode, outcome->second.strDetail);
            return false;
        }
        m_Names.erase(hModule);
        return true;
    }

    void* FindSymbol(ModuleHandle hModule, const std::string& strSymbol) override
    {
        const std::lock_guard lock(m_mutex);
        if (!m_strLoaderHeld.empty()) {
            SetLastSystemError(WinError::kTimeout, strSymbol + " was not looked up: the system loader is held (" +
                                                       m_strLoaderHeld + ")");
            return nullptr;
        }
        // The look-up takes the loader's lock as a load does.
        const std::string strLookUp = "the look-up of " + strSymbol + " in " + NameOf(hModule);
        const auto outcome = OnLoaderThread(strLookUp, "", true, [pInner = m_pInner, hModule, strSymbol] {
            void* pSymbol = pInner->FindSymbol(hModule, strSymbol);
            return std::make_pair(pSymbol, pSymbol == nullptr ? GetLastSystemError() : STSystemError{});
        });
        if (!outcome)
            return nullptr;
        if (outcome->first == nullptr)
            SetLastSystemError(outcome->second.nCode, outcome->second.strDetail);
        return outcome->first;
    }

    std::optional<std::string> ModulePath(ModuleHandle hModule) override { return m_pInner->ModulePath(hModule); }

private:
    std::nullptr_t Refuse(const std::string& strText)
    {
        SetLastSystemError(WinError::kTimeout, strText);
        return nullptr;
    }

    std::string NameOf(ModuleHandle hModule) const
    {
        const auto it = m_Names.find(hModule);
        return it != m_Names.end() ? it->second : std::string("a library");
    }

    // fn on the loader's thread within the bound; nothing when it was given up (the loader is then held
    // for good). An interrupt ends the wait as during a call: thrown on when bThrowInterrupt.
    template <class TFn>
    std::optional<std::invoke_result_t<TFn&>> OnLoaderThread(const std::string& strWhat, const char* szCall,
                                                             bool bThrowInterrupt, TFn fn)
    {
        m_strCurrent = strWhat;
        m_strHeldBy = LoaderHeldBy();
        m_LoaderThread.SetWaiter(WaiterHere());
        try {
            return m_LoaderThread.Call(szCall, std::move(fn));
        } catch (const ClExLibraryCallHung& e) {
            m_strLoaderHeld = e.GetText();
            SetLastSystemError(WinError::kTimeout, e.GetText());
        } catch (const ClRunInterruption::STInterrupted&) {
            m_strLoaderHeld = m_LoaderThread.GetHungText();
            if (bThrowInterrupt)
                throw;
            SetLastSystemError(WinError::kTimeout, m_strLoaderHeld);
        }
        return std::nullopt;
    }

    // The account of a file whose load or unload did not finish in a child within the bound; nothing when
    // it did (or failed there: the load here gives the loader's own account).
    std::optional<std::string> CheckInChild(const std::string& strNameOrPath)
    {
        const FileKey key = KeyOf(strNameOrPath);
        if (m_Passed.contains(key))
            return std::nullopt;
        const unsigned nGeneration = ScopeGeneration();
        if (const auto it = m_Refused.find(key); it != m_Refused.end() && it->second.first == nGeneration)
            return it->second.second;
        const auto pChild = std::make_shared<ClLoadCheckChild>(*m_pInner, strNameOrPath);
        if (!pChild->Started())
            return std::nullopt;
        // A check given up on leaves its thread to the killed child's end; the next check gets a new one.
        auto pThread = std::make_shared<ClLibraryThread>(kCheckThread, m_Bound);
        pThread->SetHungWording([strNameOrPath, pChild](const char*, const std::string& strSeconds) {
            const char* szStage = pChild->Stage() == ELoadCheckStage::eLoaded ? "unloading" : "loading";
            return strNameOrPath + " had not finished " + szStage + " after " + strSeconds + " s";
        });
        pThread->SetWaiter(WaiterHere());
        try {
            const ELoadCheckStage eStage = pThread->Call("loading", [pChild] { return pChild->Wait(); });
            if (eStage == ELoadCheckStage::eUnloaded)
                m_Passed.insert(key);
            return std::nullopt;
        } catch (const ClExLibraryCallHung& e) {
            pChild->Kill();
            m_Refused[key] = {nGeneration, e.GetText()};
            return e.GetText();
        } catch (const ClRunInterruption::STInterrupted&) {
            pChild->Kill();
            throw;
        }
    }

    const std::shared_ptr<IDynamicLibrary> m_pInner;
    const std::chrono::milliseconds m_Bound;
    std::mutex m_mutex;
    ClLibraryThread m_LoaderThread;
    // What the loader's thread is doing, for the words of a give-up.
    std::string m_strCurrent;
    std::string m_strHeldBy;
    // Why no more loads are tried: a load or unload here was given up.
    std::string m_strLoaderHeld;
    std::map<ModuleHandle, std::string> m_Names;
    std::set<FileKey> m_Passed;
    std::map<FileKey, std::pair<unsigned, std::string>> m_Refused;
};

} // namespace

std::shared_ptr<IDynamicLibrary> CreateBoundedDynamicLibrary(std::shared_ptr<IDynamicLibrary> pInner,
                                                             std::chrono::milliseconds bound)
{
    return std::make_shared<ClBoundedDynamicLibrary>(std::move(pInner), bound);
}

ClLoadWaitScope::ClLoadWaitScope(STCallWaiter waiter)
{
    STWaitScope& scope = WaitScope();
    const std::lock_guard lock(scope.mutex);
    scope.waiter = waiter;
    scope.thread = std::this_thread::get_id();
    ++scope.nGeneration;
}

ClLoadWaitScope::~ClLoadWaitScope()
{
    STWaitScope& scope = WaitScope();
    const std::lock_guard lock(scope.mutex);
    scope.waiter = {};
    scope.thread = {};
}
