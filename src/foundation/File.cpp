#include "foundation/File.h"

#include <array>
#include <cerrno>

#include "foundation/Exception.h"
#include "foundation/FileSystem.h"

ClFile::ClFile(const char* szPath, const char* szMode)
{
    std::array<char, kMaxPathBytes> normalized{};
    const char* szSource = szPath != nullptr ? szPath : "";
    // A path that does not fit is not opened at all: the open below then fails on the empty path.
    NormalizePath(szSource, normalized.data(), normalized.size());
    errno = 0;
    m_pFile = szMode != nullptr ? std::fopen(normalized.data(), szMode) : nullptr;
    if (m_pFile == nullptr) {
        if (errno == 0) {
            errno = EINVAL;
        }
        throw ClExFilesystem(normalized.data(), QRK_ERROR_FILE_OPEN_FAIL);
    }
}

ClFile::~ClFile()
{
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
    }
}
