#include "fakes/unifiedcapture/FakeUnifiedCaptureEnding.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace zxucfake {
namespace {

// A volatile store to address 0, which the compiler may not drop: a real fault at an instruction of this
// library.
void StoreToNowhere()
{
    volatile int* volatile pNowhere = nullptr;
    *pNowhere = 1;
}

void* FaultingThread(void*)
{
    StoreToNowhere();
    return nullptr;
}

void* AbortingThread(void*)
{
    std::abort();
}

// A thread the SDK starts itself, as a capture or event thread, from a start routine of its own; the call
// waits for it, so that the process ends while the call is under way.
void OnThreadOfItsOwn(void* (*pRoutine)(void*))
{
    pthread_t thread{};
    if (pthread_create(&thread, nullptr, pRoutine, nullptr) == 0)
        pthread_join(thread, nullptr);
}

void ThreadFaults()
{
    OnThreadOfItsOwn(FaultingThread);
}

void ThreadAborts()
{
    OnThreadOfItsOwn(AbortingThread);
}

void Exit0()
{
    std::exit(0);
}

void Exit3()
{
    std::exit(3);
}

void QuickExit0()
{
    _exit(0);
}

// The formatting reads a string at an address nobody maps, after printf took the stream's lock.
void FaultInsidePrintf()
{
    const char* volatile szNowhere = reinterpret_cast<const char*>(16);
    std::printf("fake unified-capture SDK: device %s\n", szNowhere);
}

// Beyond the thread cache and the fast bins, so that free checks the chunk with its arena locked; the
// guard keeps the chunk from merging into the top of the heap, so the second free finds its neighbour
// saying it is free already.
void FreeTwice()
{
    void* volatile pChunk = std::malloc(4096);
    void* volatile pGuard = std::malloc(64);
    std::free(pChunk);
    std::free(pChunk);
    std::free(pGuard);
}

void FaultWithoutHandler()
{
    std::signal(SIGSEGV, SIG_DFL);
    StoreToNowhere();
}

struct STEnding
{
    const char* szHow;
    void (*pEnd)();
};

constexpr STEnding kEndings[] = {
    {"thread-segv", ThreadFaults},
    {"thread-abort", ThreadAborts},
    {"exit0", Exit0},
    {"exit3", Exit3},
    {"_exit0", QuickExit0},
    {"printf", FaultInsidePrintf},
    {"heap", FreeTwice},
    {"default-segv", FaultWithoutHandler},
};

void NoteTheEnding()
{
    const char* szNote = std::getenv("ZX_UC_CRASH_NOTE");
    if (szNote == nullptr)
        return;
    const int nFd = open(szNote, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (nFd >= 0)
        close(nFd);
}

} // namespace

void EndProcessIfAsked(const std::string& strCrash, const char* szEntry)
{
    const std::string strPrefix = std::string(szEntry) + ":";
    if (!strCrash.starts_with(strPrefix))
        return;
    const std::string strHow = strCrash.substr(strPrefix.size());
    for (const STEnding& ending : kEndings) {
        if (strHow == ending.szHow) {
            NoteTheEnding();
            ending.pEnd();
            std::fprintf(stderr, "fake unified-capture SDK: %s:%s did not end the process\n", szEntry, ending.szHow);
            return;
        }
    }
}

} // namespace zxucfake
