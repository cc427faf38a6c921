#pragma once

// Owner of one runtime file handle; the calibration dumps write through it.

#include <cstdio>

class ClFile
{
public:
    // The path is normalised (NormalizePath) and opened with fopen's mode text. A file that
    // cannot be opened throws ClExFilesystem -200 naming the normalised path.
    ClFile(const char* szPath, const char* szMode);
    virtual ~ClFile();

    ClFile(const ClFile&) = delete;
    ClFile& operator=(const ClFile&) = delete;

    std::FILE* GetHandle() const { return m_pFile; }

private:
    std::FILE* m_pFile = nullptr;
};
