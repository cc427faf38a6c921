#include "devicetest/BoundedDynamicLibrary.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include <sys/stat.h>

#include "devicetest/MakersEntry.h"
#include "foundation/RDLogging.h"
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
    std::string strWhere;
    // Counts the scopes begun: a refusal stands within one.
    unsigned nGeneration = 0;
};

// Kept for good (never destroyed): a library unloaded at the process's end still asks it.
STWaitScope& WaitScope()
{
    static auto* const pScope = new STWaitScope();
    return *pScope;
}

// How a load made on this thread waits, and what it is made for.
std::pair<STCallWaiter, std::string> WaiterHere()
{
    STWaitScope& scope = WaitScope();
    const std::lock_guard lock(scope.mutex);
    if (scope.thread != std::this_thread::get_id())
        return {};
    return {scope.waiter, scope.strWhere};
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

// The words of a check that did not end cleanly: the run itself never loaded the file.
std::string CheckText(const std::string& strNameOrPath, const std::string& strHow)
{
    return strNameOrPath + ": its test load in a process of its own " + strHow + "; the run did not load it";
}

// The words of checks that could not be made: the run loads the files unchecked.
std::string UnmadeText(const std::filesystem::path& program, const std::string& strError)
{
    return program.filename().string() + " could not be started (" + program.string() + ": " + strError +
           "): the maker's libraries are loaded without a test load in a process of their own";
}

// A check loads the file as the device tests will, with the SDKs' debug logging on.
std::vector<std::string> CheckSettings()
{
    return {std::string(kSdkLogVariable) + "=1"};
}

// "x.so: its test load in a process of its own had not finished loading after 6.1 s; ...": the time its
// own load took so far, or, where its program never began the load, the time since its start.
template <class TCheck>
std::string HungCheckText(const TCheck& check)
{
    const std::string strSeconds = SecondsText(check.pChild->Held());
    if (!check.pChild->Begun())
        return CheckText(check.strNameOrPath, "had not begun after " + strSeconds + " s (its program did not start it)");
    const char* szStage = check.pChild->Stage() == ELoadCheckStage::eLoaded ? "unloading" : "loading";
    return CheckText(check.strNameOrPath, std::string("had not finished ") + szStage + " after " + strSeconds + " s");
}

std::string JoinNames(const std::vector<std::string>& vNames)
{
    std::string strJoined;
    for (const std::string& strName : vNames)
        strJoined += (strJoined.empty() ? "" : ", ") + strName;
    return strJoined;
}

// One file's check while it runs.
struct STPendingCheck
{
    std::string strNameOrPath;
    FileKey key;
    std::shared_ptr<ClLoadCheckChild> pChild;
    // Its account when the wait for it was given up.
    std::string strHung;
};

// The checks of one wait, shared with the check's thread, which may outlive the wait.
using PendingChecks = std::shared_ptr<std::vector<STPendingCheck>>;

class ClBoundedDynamicLibrary final : public IDynamicLibrary
{
public:
    ClBoundedDynamicLibrary(std::shared_ptr<IDynamicLibrary> pInner, std::filesystem::path checkProgram,
                            std::chrono::milliseconds bound)
        : m_pInner(std::move(pInner)), m_CheckProgram(std::move(checkProgram)),
          m_vProgramLibraries(LoadedLibraryFiles()), m_Bound(bound), m_LoaderThread(kLoaderThread, bound)
    {
        LinkTheUnwinder();
        m_LoaderThread.SetHungWording([this](const char* szCall, const std::string& strSeconds) {
            const std::string strCall = *szCall != '\0' ? std::string(" ") + szCall : std::string();
            return m_strCurrent + " had not finished" + strCall + " after " + strSeconds + " s" + m_strHeldBy;
        });
        m_LoaderThread.SetFaultWording([this](const char* szCall, const std::string& strSignal) {
            return m_strCurrent + " ended by " + strSignal + (*szCall != '\0' ? std::string(" while ") + szCall : "");
        });
        // A give-up here is taken as holding the loader without a look.
        m_LoaderThread.SetLoaderLook(false);
        m_LoaderThread.SetWaitNaming([this](STCallWait& wait) {
            wait.strCall = m_strWaitCall;
            wait.strLibrary = m_strWaitFile;
        });
    }

    ModuleHandle Load(const std::string& strNameOrPath) override
    {
        const std::lock_guard lock(m_mutex);
        if (const std::string strHeld = LoaderHeld(); !strHeld.empty())
            return Refuse(strNameOrPath + " was not tried: the system loader is held (" + strHeld + ")");
        RunChecks({strNameOrPath});
        if (const auto it = m_Refused.find(KeyOf(strNameOrPath));
            it != m_Refused.end() && it->second.nGeneration == ScopeGeneration())
            return Refuse(it->second.strText, it->second.nCode);
        const auto outcome = OnLoaderThread(
            strNameOrPath, "loading", {"the load", strNameOrPath}, true, [pInner = m_pInner, strNameOrPath] {
                // Initialisers that throw leave the loader as they left it.
                const ModuleHandle hModule = InMakersCode([&] { return pInner->Load(strNameOrPath); });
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
        if (const std::string strHeld = LoaderHeld(); !strHeld.empty()) {
            // An unload would wait for the loader's lock; the library stays loaded.
            SetLastSystemError(WinError::kTimeout,
                               strName + " was not unloaded: the system loader is held (" + strHeld + ")");
            return false;
        }
        // A destructor frees: an interrupt is taken at the run's next step.
        const auto outcome =
            OnLoaderThread(strName, "unloading", {"the unload", strName}, false, [pInner = m_pInner, hModule] {
                const bool bFreed = InMakersCode([&] { return pInner->Free(hModule); });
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
        if (const std::string strHeld = LoaderHeld(); !strHeld.empty()) {
            SetLastSystemError(WinError::kTimeout,
                               strSymbol + " was not looked up: the system loader is held (" + strHeld + ")");
            return nullptr;
        }
        // The look-up takes the loader's lock as a load does.
        const std::string strName = NameOf(hModule);
        const auto outcome = OnLoaderThread("the look-up of " + strSymbol + " in " + strName, "",
                                            {"the look-up of " + strSymbol, strName}, true,
                                            [pInner = m_pInner, hModule, strSymbol] {
                                                void* pSymbol = pInner->FindSymbol(hModule, strSymbol);
                                                return std::make_pair(pSymbol, pSymbol == nullptr
                                                                                   ? GetLastSystemError()
                                                                                   : STSystemError{});
                                            });
        if (!outcome)
            return nullptr;
        if (outcome->first == nullptr)
            SetLastSystemError(outcome->second.nCode, outcome->second.strDetail);
        return outcome->first;
    }

    std::optional<std::string> ModulePath(ModuleHandle hModule) override { return m_pInner->ModulePath(hModule); }
    bool MapsNothing(const std::string& strNameOrPath) override { return m_pInner->MapsNothing(strNameOrPath); }
    bool AnswersWithin(std::chrono::milliseconds bound) override
    {
        return LoaderHeld().empty() && m_pInner->AnswersWithin(bound);
    }
    std::optional<std::vector<pid_t>> LockHolders() override { return m_pInner->LockHolders(); }

    bool Loadable(const std::string& strNameOrPath)
    {
        const std::lock_guard lock(m_mutex);
        if (!LoaderHeld().empty())
            return false;
        RunChecks({strNameOrPath});
        return m_Passed.contains(KeyOf(strNameOrPath));
    }

    STLoadCheckFindings CheckTogether(const std::vector<std::string>& vNamesOrPaths)
    {
        const std::lock_guard lock(m_mutex);
        return LoaderHeld().empty() ? RunChecks(vNamesOrPaths) : STLoadCheckFindings{};
    }

private:
    struct STRefusal
    {
        unsigned nGeneration;
        std::string strText;
        std::uint32_t nCode;
    };

    std::nullptr_t Refuse(const std::string& strText, std::uint32_t nCode = WinError::kTimeout)
    {
        SetLastSystemError(nCode, strText);
        return nullptr;
    }

    // Why no more loads are tried: a load or unload here was given up, or a call given up on holds the
    // system loader (LoaderHold.h); empty while it answers.
    static std::string LoaderHeld()
    {
        const std::optional<STLoaderHold> hold = SystemLoaderHold();
        return hold ? hold->strHeldBy : std::string();
    }

    std::string NameOf(ModuleHandle hModule) const
    {
        const auto it = m_Names.find(hModule);
        return it != m_Names.end() ? it->second : std::string("a library");
    }

    // fn on the loader's thread within the bound; nothing when it was given up (the loader is then held
    // for good). An interrupt ends the wait as during a call: thrown on when bThrowInterrupt. waitNaming:
    // the call and the file a long wait names.
    template <class TFn>
    std::optional<std::invoke_result_t<TFn&>> OnLoaderThread(const std::string& strWhat, const char* szCall,
                                                             std::pair<std::string, std::string> waitNaming,
                                                             bool bThrowInterrupt, TFn fn)
    {
        m_strCurrent = strWhat;
        std::tie(m_strWaitCall, m_strWaitFile) = std::move(waitNaming);
        m_strHeldBy = LoaderHeldBy();
        auto [waiter, strWhere] = WaiterHere();
        m_LoaderThread.SetWaiter(waiter);
        m_LoaderThread.SetWhere(std::move(strWhere));
        try {
            return m_LoaderThread.Call(szCall, std::move(fn));
        } catch (const ClExLibraryCallHung& e) {
            NoteLoaderHeld(e.GetText());
            SetLastSystemError(WinError::kTimeout, e.GetText());
        } catch (const ClRunInterruption::STInterrupted&) {
            NoteLoaderHeld(m_LoaderThread.GetHungText());
            if (bThrowInterrupt)
                throw;
            SetLastSystemError(WinError::kTimeout, m_LoaderThread.GetHungText());
        }
        return std::nullopt;
    }

    // The files of vNamesOrPaths not checked yet in this scope, each loaded and unloaded in a process of
    // its own, all at once and waited for within one bound. A file whose check did not end cleanly is
    // refused from then on: held past the bound (given up on as a call is), or ended by a signal or
    // with an error (named with the calls given up on, as the run gave the library up). An interrupt
    // ends every check.
    STLoadCheckFindings RunChecks(const std::vector<std::string>& vNamesOrPaths)
    {
        const unsigned nGeneration = ScopeGeneration();
        STLoadCheckFindings findings;
        const PendingChecks pChecks = StartChecks(vNamesOrPaths, nGeneration, findings.strUnmade);
        if (pChecks->empty())
            return findings;
        // Each check is given up on by itself (ClLoadCheckChild::Deadline); the thread's own bound, past
        // every check's deadline, only backs that up. A wait given up on leaves its thread to the killed
        // processes' end; the next wait gets a new one.
        const std::chrono::milliseconds bound = m_Bound;
        auto pThread = std::make_shared<ClLibraryThread>(kCheckThread, 2 * bound + std::chrono::seconds(1));
        // It waits on processes of their own, holding nothing of this one's.
        pThread->SetLoaderLook(false);
        pThread->SetRunsMakersCode(false);
        pThread->SetHungWording([pChecks](const char*, const std::string&) {
            std::string strText;
            for (STPendingCheck& check : *pChecks) {
                if (!check.pChild->Ended()) {
                    check.strHung = HungCheckText(check);
                    strText += (strText.empty() ? "" : "; ") + check.strHung;
                }
            }
            return strText;
        });
        pThread->SetWaitNaming([pChecks, bound](STCallWait& wait) {
            std::vector<std::string> vWaiting;
            auto last = std::chrono::steady_clock::now();
            const auto now = last;
            bool bAllBegun = true;
            for (const STPendingCheck& check : *pChecks) {
                if (!check.pChild->Ended()) {
                    vWaiting.push_back(check.strNameOrPath);
                    last = std::max(last, check.pChild->Deadline(bound));
                    bAllBegun = bAllBegun && check.pChild->Begun();
                }
            }
            wait.strCall = vWaiting.size() == 1 ? "the test load" : "the test loads";
            wait.strLibrary = JoinNames(vWaiting);
            // What the run really gives the checks: a program that has not begun its load has twice the bound.
            wait.bound = bAllBegun ? bound : 2 * bound;
            wait.left = std::chrono::duration_cast<std::chrono::milliseconds>(last - now);
        });
        auto [waiter, strWhere] = WaiterHere();
        pThread->SetWaiter(waiter);
        pThread->SetWhere(std::move(strWhere));
        bool bWaitGivenUp = false;
        try {
            pThread->Call("the test load", [pChecks, bound] {
                std::vector<ClLoadCheckChild*> vChildren;
                for (const STPendingCheck& check : *pChecks)
                    vChildren.push_back(check.pChild.get());
                ClLoadCheckChild::WaitForAll(vChildren, bound);
            });
        } catch (const ClExLibraryCallHung&) {
            bWaitGivenUp = true;
        } catch (const ClRunInterruption::STInterrupted&) {
            for (const STPendingCheck& check : *pChecks)
                check.pChild->Kill();
            throw;
        }
        // Checks past their deadline are named each by itself, unless the thread's give-up named them.
        for (STPendingCheck& check : *pChecks) {
            if (!bWaitGivenUp && !check.pChild->Ended()) {
                check.strHung = HungCheckText(check);
                RecordGivenUpCall({kCheckThread, "the test load", check.strHung, WaiterHere().second});
            }
        }
        for (const STPendingCheck& check : *pChecks) {
            if (std::string strRefused = TakeOutcome(check, nGeneration); !strRefused.empty())
                findings.vRefused.push_back(std::move(strRefused));
        }
        return findings;
    }

    // strUnmade: why a check's program could not be started, the first time it could not.
    PendingChecks StartChecks(const std::vector<std::string>& vNamesOrPaths, unsigned nGeneration,
                              std::string& strUnmade)
    {
        auto pChecks = std::make_shared<std::vector<STPendingCheck>>();
        for (const std::string& strNameOrPath : vNamesOrPaths) {
            FileKey key = KeyOf(strNameOrPath);
            const auto itRefused = m_Refused.find(key);
            const bool bStarted = std::any_of(pChecks->begin(), pChecks->end(),
                                              [&key](const STPendingCheck& check) { return check.key == key; });
            const auto itFailed = m_Failed.find(key);
            if (bStarted || m_Passed.contains(key) ||
                (itRefused != m_Refused.end() && itRefused->second.nGeneration == nGeneration) ||
                (itFailed != m_Failed.end() && itFailed->second == nGeneration))
                continue;
            // A load that maps no file runs none of its code: nothing to check, and on an install that
            // lacks most makers' libraries no process is started for each of them.
            if (m_pInner->MapsNothing(strNameOrPath)) {
                m_Failed[key] = nGeneration;
                continue;
            }
            auto pChild =
                std::make_shared<ClLoadCheckChild>(m_CheckProgram, strNameOrPath, CheckSettings(), m_vProgramLibraries);
            if (pChild->Started())
                pChecks->push_back({strNameOrPath, std::move(key), std::move(pChild), {}});
            else if (strUnmade.empty())
                strUnmade = UnmadeText(m_CheckProgram, pChild->StartError());
        }
        return pChecks;
    }

    // The words of the file's refusal; empty when its check passed it or its load failed there.
    std::string TakeOutcome(const STPendingCheck& check, unsigned nGeneration)
    {
        if (!check.pChild->Ended()) {
            check.pChild->Kill();
            m_Refused[check.key] = {nGeneration, check.strHung, WinError::kTimeout};
            return check.strHung;
        }
        const STLoadCheckEnd end = check.pChild->End();
        if (!end.Clean()) {
            const std::string strText = CheckText(check.strNameOrPath, end.Text());
            m_Refused[check.key] = {nGeneration, strText, WinError::kProcessAborted};
            RecordGivenUpCall({kCheckThread, "the test load", strText, WaiterHere().second});
            return strText;
        }
        // A load that failed there is tried here, for the loader's own account, and not checked again in
        // this scope (a run tries a missing library from its check, its probe and its test).
        if (end.eStage == ELoadCheckStage::eUnloaded)
            m_Passed.insert(check.key);
        else
            m_Failed[check.key] = nGeneration;
        return {};
    }

    const std::shared_ptr<IDynamicLibrary> m_pInner;
    const std::filesystem::path m_CheckProgram;
    // The program's libraries as it started, whose symbols the libraries it loads may use: a check loads
    // them first where a library does not load alone.
    const std::vector<std::string> m_vProgramLibraries;
    const std::chrono::milliseconds m_Bound;
    std::mutex m_mutex;
    ClLibraryThread m_LoaderThread;
    // What the loader's thread is doing, for the words of a give-up and of a long wait.
    std::string m_strCurrent;
    std::string m_strHeldBy;
    std::string m_strWaitCall;
    std::string m_strWaitFile;
    std::map<ModuleHandle, std::string> m_Names;
    std::set<FileKey> m_Passed;
    // The scope in which a file was found failing to load, by its check or as mapping nothing.
    std::map<FileKey, unsigned> m_Failed;
    std::map<FileKey, STRefusal> m_Refused;
};

} // namespace

std::shared_ptr<IDynamicLibrary> CreateBoundedDynamicLibrary(std::shared_ptr<IDynamicLibrary> pInner,
                                                             std::filesystem::path checkProgram,
                                                             std::chrono::milliseconds bound)
{
    return std::make_shared<ClBoundedDynamicLibrary>(std::move(pInner), std::move(checkProgram), bound);
}

STLoadCheckFindings CheckLoadsTogether(IDynamicLibrary& api, const std::vector<std::string>& vNamesOrPaths)
{
    auto* pBounded = dynamic_cast<ClBoundedDynamicLibrary*>(&api);
    return pBounded != nullptr ? pBounded->CheckTogether(vNamesOrPaths) : STLoadCheckFindings{};
}

bool CheckedLoadable(IDynamicLibrary& api, const std::string& strNameOrPath)
{
    auto* pBounded = dynamic_cast<ClBoundedDynamicLibrary*>(&api);
    return pBounded != nullptr && pBounded->Loadable(strNameOrPath);
}

bool LoadWasWithheld(std::uint32_t nLastErrorCode)
{
    return nLastErrorCode == WinError::kTimeout || nLastErrorCode == WinError::kProcessAborted;
}

ClLoadWaitScope::ClLoadWaitScope(STCallWaiter waiter)
{
    STWaitScope& scope = WaitScope();
    const std::lock_guard lock(scope.mutex);
    scope.waiter = waiter;
    scope.thread = std::this_thread::get_id();
    scope.strWhere.clear();
    ++scope.nGeneration;
}

ClLoadWaitScope::~ClLoadWaitScope()
{
    STWaitScope& scope = WaitScope();
    const std::lock_guard lock(scope.mutex);
    scope.waiter = {};
    scope.thread = {};
    scope.strWhere.clear();
}

void ClLoadWaitScope::SetWhere(std::string strWhere)
{
    STWaitScope& scope = WaitScope();
    const std::lock_guard lock(scope.mutex);
    scope.strWhere = std::move(strWhere);
}
