// Preloaded into a test process (LD_PRELOAD), it makes every new thread begin its work late, as a
// thread does on a busy machine: a test that only passes when a thread has run by some moment fails
// under it at once instead of once in a while. ZX_THREAD_START_DELAY_MS sets the delay (300 ms unset).
#include <dlfcn.h>
#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>

namespace {

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

struct STDelayedStart
{
    void* (*pStart)(void*);
    void* pArgument;
};

std::chrono::milliseconds StartDelay()
{
    const char* pText = std::getenv("ZX_THREAD_START_DELAY_MS");
    if (pText == nullptr || *pText == '\0')
        return std::chrono::milliseconds(300);
    char* pEnd = nullptr;
    const long nMs = std::strtol(pText, &pEnd, 10);
    return std::chrono::milliseconds(*pEnd == '\0' && nMs >= 0 ? nMs : 300);
}

void* StartLate(void* pBlock)
{
    const std::unique_ptr<STDelayedStart> pStart(static_cast<STDelayedStart*>(pBlock));
    std::this_thread::sleep_for(StartDelay());
    return pStart->pStart(pStart->pArgument);
}

// Looked up as this library loads: a first look-up later would wait for the system loader's lock, which a
// thread the program left inside a library's load may hold.
const auto g_pRealCreate = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));

CreateFunction RealCreate()
{
    return g_pRealCreate;
}

} // namespace

extern "C" int pthread_create(pthread_t* pThread, const pthread_attr_t* pAttributes, void* (*pStart)(void*),
                              void* pArgument)
{
    const CreateFunction pCreate = RealCreate();
    if (pCreate == nullptr)
        std::abort();
    std::unique_ptr<STDelayedStart> pBlock(new (std::nothrow) STDelayedStart{pStart, pArgument});
    if (!pBlock)
        return pCreate(pThread, pAttributes, pStart, pArgument);
    const int nResult = pCreate(pThread, pAttributes, StartLate, pBlock.get());
    if (nResult == 0)
        pBlock.release(); // the new thread owns it now
    return nResult;
}
