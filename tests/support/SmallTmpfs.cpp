/*
 * Mounts a size-limited tmpfs over a fresh temporary folder, can fill it down to a few spare
 * pages, and detaches it before the folder itself is removed.
 */
#include "support/SmallTmpfs.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

ClSmallTmpfs::ClSmallTmpfs(std::size_t nBytes)
{
    const std::string strOptions = "size=" + std::to_string(nBytes) + ",mode=0700";
    if (mount("tmpfs", Path().c_str(), "tmpfs", 0, strOptions.c_str()) != 0) {
        m_strReason = std::string("mounting a tmpfs needs root: ") + std::strerror(errno);
        return;
    }
    m_bMounted = true;
    m_Mounted = ClRunFolder::Open(Path());
}

ClSmallTmpfs::~ClSmallTmpfs()
{
    // Closing the held folder first leaves no handle of this object's own that would keep the
    // detached file system alive.
    m_Mounted.reset();
    if (m_bMounted)
        umount2(Path().c_str(), MNT_DETACH);
}

void ClSmallTmpfs::Fill(std::size_t nFreePages)
{
    const std::uintmax_t nPage = static_cast<std::uintmax_t>(sysconf(_SC_PAGESIZE));
    const std::filesystem::path filler = Path() / ".filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::vector<char> vPage(nPage, 'x');
        while (out.write(vPage.data(), static_cast<std::streamsize>(vPage.size())) && out.flush()) {
        }
    }
    // Counts whole pages: a filler of 16 pages of 4096 bytes is cut by Fill(2) to 57344 bytes, and
    // to 0 when more pages are asked for than it has.
    const std::uintmax_t nFull = std::filesystem::file_size(filler) / nPage * nPage;
    const std::uintmax_t nFree = nFreePages * nPage;
    std::filesystem::resize_file(filler, nFull > nFree ? nFull - nFree : 0);
}
