// A library whose loading takes two seconds, signals or not: a run's probe step that is still
// going when a test interrupts the run.

#include <cerrno>
#include <ctime>

namespace {

[[gnu::constructor]] void LingerWhileLoading()
{
    timespec left{2, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

} // namespace
