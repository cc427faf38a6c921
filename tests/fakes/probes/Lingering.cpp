// A library whose loading lasts while the file named by ZX_LINGER_WHILE exists (30 s at most),
// signals or not: a run's probe step that is still going when a test interrupts the run, for as long
// as the test needs.

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <unistd.h>

namespace {

constexpr int kMaxSteps = 3000;

[[gnu::constructor]] void LingerWhileLoading()
{
    const char* szFile = std::getenv("ZX_LINGER_WHILE");
    for (int nStep = 0; szFile != nullptr && access(szFile, F_OK) == 0 && nStep < kMaxSteps; ++nStep) {
        timespec left{0, 10'000'000};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
}

} // namespace
