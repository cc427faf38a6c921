// A library whose loading lasts while the file named by ZX_LINGER_WHILE exists (30 s at most),
// signals or not: a run's probe step that is still going when a test interrupts the run, for as long
// as the test needs. It makes that file's name with ".entered" added once it holds the load, so that
// a test signals a run that is surely inside the step.

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kMaxSteps = 3000;

[[gnu::constructor]] void LingerWhileLoading()
{
    const char* szFile = std::getenv("ZX_LINGER_WHILE");
    if (szFile != nullptr) {
        const int nEntered = open((std::string(szFile) + ".entered").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (nEntered >= 0)
            close(nEntered);
    }
    for (int nStep = 0; szFile != nullptr && access(szFile, F_OK) == 0 && nStep < kMaxSteps; ++nStep) {
        timespec left{0, 10'000'000};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
}

} // namespace
