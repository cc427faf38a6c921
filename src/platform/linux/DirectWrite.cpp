/*
 * Writes the whole text straight to a descriptor, resuming after short writes and signals and
 * giving up silently on any other failure.
 */
#include "platform/DirectWrite.h"

#include <cerrno>

#include <unistd.h>

void WriteWhole(int nFd, std::string_view text)
{
    std::size_t nDone = 0;
    while (nDone < text.size()) {
        const ssize_t nWritten = ::write(nFd, text.data() + nDone, text.size() - nDone);
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten <= 0)
            return;
        nDone += static_cast<std::size_t>(nWritten);
    }
}
