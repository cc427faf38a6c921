// The process's quick end writes out what its standard streams hold, and ends also while a thread parked
// for good holds one of them (a maker's thread that faulted inside a print). A maker's library that calls
// exit ends the process so, with its status; the program's own exit runs the exit handlers.

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "gui/ProcessEnd.h"
#include "platform/FaultCatch.h"

namespace {

// Far beyond the quick end, so that an end that hangs fails the case instead of the run.
constexpr std::chrono::seconds kEndLimit{20};

struct STEnded
{
    bool bEnded = false;
    int nExitCode = -1;
    std::string strOut;
};

// Starts a process whose standard output is a pipe to this one, runs body there and ends it by
// EndProcessNow(3); returns how it ended and what it wrote.
STEnded EndedProcess(void (*body)())
{
    std::array<int, 2> aOut{};
    if (pipe2(aOut.data(), O_CLOEXEC) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(aOut[1], STDOUT_FILENO);
        // A pipe's stream keeps what is printed until it is flushed.
        std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
        body();
        EndProcessNow(3);
    }
    close(aOut[1]);
    STEnded ended;
    const int nEnd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    pollfd watched{nEnd, POLLIN, 0};
    ended.bEnded = poll(&watched, 1, static_cast<int>(std::chrono::milliseconds(kEndLimit).count())) == 1;
    if (!ended.bEnded)
        kill(child, SIGKILL);
    int nStatus = 0;
    waitpid(child, &nStatus, 0);
    ended.nExitCode = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    std::array<char, 256> aBuffer{};
    for (ssize_t nRead = 0; (nRead = read(aOut[0], aBuffer.data(), aBuffer.size())) > 0;)
        ended.strOut.append(aBuffer.data(), static_cast<std::size_t>(nRead));
    close(aOut[0]);
    close(nEnd);
    return ended;
}

TEST(ProcessEndThreads, EndsAlsoWhileAParkedThreadHoldsAStandardStream)
{
    // Printed and not yet written out: the end writes it.
    const STEnded printed = EndedProcess([] { std::fputs("held back", stdout); });
    EXPECT_TRUE(printed.bEnded);
    EXPECT_EQ(printed.nExitCode, 3);
    EXPECT_EQ(printed.strOut, "held back");

    for (std::FILE* pStream : {stdout, stderr}) {
        SCOPED_TRACE(pStream == stdout ? "standard output held" : "standard error held");
        static std::FILE* s_pHeld = nullptr;
        s_pHeld = pStream;
        const STEnded held = EndedProcess([] {
            std::array<int, 2> aTaken{};
            if (pipe(aTaken.data()) != 0)
                _exit(90);
            // The thread holds the stream and never lets it go, as one parked inside a print.
            std::thread([nTaken = aTaken[1]] {
                flockfile(s_pHeld);
                close(nTaken);
                for (;;)
                    pause();
            }).detach();
            char cByte = 0;
            if (read(aTaken[0], &cByte, 1) != 0)
                _exit(91);
        });
        EXPECT_TRUE(held.bEnded) << "the end waited for the stream";
        EXPECT_EQ(held.nExitCode, 3);
    }
}

// exit as a maker's library reaches it: looked up by the loader, which finds the program's own first
// where the program exports it.
[[noreturn]] void ExitAsALibraryDoes(int nStatus)
{
    using ExitFunction = void (*)(int);
    reinterpret_cast<ExitFunction>(dlsym(RTLD_DEFAULT, "exit"))(nStatus);
    _exit(92);
}

// An exit handler that ends the process with 99 before the status asked for, and text printed and not
// yet written out.
void AHandlerAndHeldBackText()
{
    if (std::atexit([] { _exit(99); }) != 0)
        _exit(93);
    std::fputs("held back", stdout);
}

void ExitInAMakersCall()
{
    AHandlerAndHeldBackText();
    std::thread([] {
        STFaultSlot slot;
        const ClMakerCodeScope makersCode(slot);
        ExitAsALibraryDoes(5);
    }).join();
}

// On a thread the maker's code started, as its event thread, after the call that started it returned.
void ExitOnAThreadOfTheMakers()
{
    AHandlerAndHeldBackText();
    std::thread([] {
        pthread_t started{};
        int nCreated = -1;
        {
            STFaultSlot slot;
            const ClMakerCodeScope makersCode(slot);
            nCreated = pthread_create(
                &started, nullptr, [](void*) -> void* { ExitAsALibraryDoes(5); }, nullptr);
        }
        if (nCreated == 0)
            pthread_join(started, nullptr);
    }).join();
}

void ExitOnAThreadOfTheProgramsOwn()
{
    AHandlerAndHeldBackText();
    std::thread([] { ExitAsALibraryDoes(5); }).join();
}

void ExitAfterAMakersCallReturned()
{
    AHandlerAndHeldBackText();
    {
        STFaultSlot slot;
        const ClMakerCodeScope makersCode(slot);
    }
    ExitAsALibraryDoes(5);
}

TEST(ProcessEndThreads, AMakersExitEndsTheProcessAtOnceWithItsStatusAndTheProgramsOwnRunsTheExitHandlers)
{
    struct STCase
    {
        const char* szWhere;
        void (*body)();
        int nExitCode;
    };
    const STCase cases[] = {
        {"in a maker's call", ExitInAMakersCall, 5},
        {"on a thread the maker's code started", ExitOnAThreadOfTheMakers, 5},
        {"on a thread of the program's own", ExitOnAThreadOfTheProgramsOwn, 99},
        {"on the thread whose maker's call returned", ExitAfterAMakersCallReturned, 99},
    };
    for (const STCase& c : cases) {
        SCOPED_TRACE(c.szWhere);
        const STEnded ended = EndedProcess(c.body);
        EXPECT_TRUE(ended.bEnded);
        EXPECT_EQ(ended.nExitCode, c.nExitCode);
        // The quick end wrote it out (the handler's _exit comes before the system's exit would).
        if (c.nExitCode == 5) {
            EXPECT_EQ(ended.strOut, "held back");
        }
    }
}

} // namespace
