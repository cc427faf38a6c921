#pragma once

// A maker's library loaded and bound on the run's thread, whose calls go to the library's thread
// (ClLibraryThread): the wrapper of each such library derives from it.

#include <cstdint>
#include <memory>
#include <utility>

#include "devicetest/LibraryThread.h"
#include "foundation/DynamicLibraryLoader.h"

class ClThreadedLibraryLoader : public ClDynamicLibraryLoader
{
public:
    // szName names the library as the wrapper opens it ("x.dll"); pThread null: a thread of its own.
    ClThreadedLibraryLoader(std::shared_ptr<IDynamicLibrary> pApi, const char* szName,
                            std::shared_ptr<ClLibraryThread> pThread);
    // Leaves the library loaded when a call was left inside it: that call may still return into it.
    ~ClThreadedLibraryLoader() override;

    ClThreadedLibraryLoader(const ClThreadedLibraryLoader&) = delete;
    ClThreadedLibraryLoader& operator=(const ClThreadedLibraryLoader&) = delete;

    // fn calls an entry point with what it owns (ClLibraryThread::Call).
    template <class TFn>
    auto Call(const char* szCall, TFn fn) const
    {
        return m_pThread->Call(szCall, std::move(fn));
    }
    template <class TRecord, class TCount, class TFn>
    auto CallWithRecords(const char* szCall, TRecord* pRecords, TCount* pnCount, TFn fn) const
    {
        return m_pThread->CallWithRecords(szCall, pRecords, pnCount, std::move(fn));
    }
    ClLibraryThread& Thread() const { return *m_pThread; }

protected:
    // For a wrapper that loads after its construction: the calls from then on go to pThread (null:
    // the thread it has). Only before its first call.
    void UseThread(std::shared_ptr<ClLibraryThread> pThread)
    {
        if (pThread)
            m_pThread = std::move(pThread);
    }

private:
    std::shared_ptr<ClLibraryThread> m_pThread;
};
