/*
 * Gives a library's loader the thread its calls run on, the caller's or a new one, and leaves the
 * library loaded when that thread hangs.
 */
#include "devicetest/ThreadedLibraryLoader.h"

ClThreadedLibraryLoader::ClThreadedLibraryLoader(std::shared_ptr<IDynamicLibrary> pApi, const char* szName,
                                                 std::shared_ptr<ClLibraryThread> pThread)
    : ClDynamicLibraryLoader(std::move(pApi)),
      m_pThread(pThread ? std::move(pThread) : std::make_shared<ClLibraryThread>(MapLibraryName(szName)))
{}

ClThreadedLibraryLoader::~ClThreadedLibraryLoader()
{
    if (m_pThread->IsHung())
        LeaveLoaded();
}
