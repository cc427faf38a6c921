// A library whose initialiser starts a helper process, as a device SDK starts a service of its own: with
// ZX_HELPER_WHILE naming a file, the helper lives while that file exists (two minutes at most), holding
// every descriptor the loading process had. With ZX_HELPER_SIGNALS naming a file as well, the helper
// writes there its blocked and ignored signals, the SigBlk and SigIgn lines of /proc/self/status. With
// ZX_HELPER_IN=check only a load in the load check's program starts it, with ZX_HELPER_IN=program only a
// load in another program.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kMaxSteps = 12000;

// The two lines, written whole under their name at once (a test waits for the file).
void WriteSignals(const char* szFile)
{
    char status[8192] = {};
    const int nStatus = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (nStatus < 0)
        return;
    const ssize_t nRead = read(nStatus, status, sizeof status - 1);
    close(nStatus);
    char part[4096];
    if (nRead <= 0 || std::snprintf(part, sizeof part, "%s.part", szFile) >= static_cast<int>(sizeof part))
        return;
    const int nOut = open(part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (nOut < 0)
        return;
    for (const char* szName : {"SigBlk:", "SigIgn:"}) {
        const char* szLine = std::strstr(status, szName);
        const char* szEnd = szLine != nullptr ? std::strchr(szLine, '\n') : nullptr;
        if (szEnd != nullptr && write(nOut, szLine, static_cast<std::size_t>(szEnd - szLine + 1)) < 0)
            break;
    }
    close(nOut);
    rename(part, szFile);
}

bool LoadedWhereAsked()
{
    const char* szIn = std::getenv("ZX_HELPER_IN");
    if (szIn == nullptr)
        return true;
    const bool bInCheck = std::strcmp(program_invocation_short_name, "zelmorix-load-check") == 0;
    return std::strcmp(szIn, bInCheck ? "check" : "program") == 0;
}

[[gnu::constructor]] void StartHelper()
{
    const char* szWhile = std::getenv("ZX_HELPER_WHILE");
    if (szWhile == nullptr || !LoadedWhereAsked() || fork() != 0)
        return;
    if (const char* szSignals = std::getenv("ZX_HELPER_SIGNALS"))
        WriteSignals(szSignals);
    for (int nStep = 0; access(szWhile, F_OK) == 0 && nStep < kMaxSteps; ++nStep) {
        timespec left{0, 10'000'000};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
    _exit(0);
}

} // namespace
