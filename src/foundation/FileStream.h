#pragma once

// A ClStream over a buffered runtime file; BMP files and calibration dumps are written through it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/Stream.h"

class ClFileStream : public ClStream
{
public:
    ClFileStream() = default;
    // Opens at once; throws as Open does.
    ClFileStream(const char* szName, const char* szMode);
    ~ClFileStream() override;

    ClFileStream(const ClFileStream&) = delete;
    ClFileStream& operator=(const ClFileStream&) = delete;

    // Mode texts as fopen takes them ("wb", "rb", ...). A null name or mode throws ClException
    // -44; a file that cannot be opened throws ClExFilesystem -200 naming the path.
    void Open(const char* szName, const char* szMode);
    bool IsOpen() const { return m_pFile != nullptr; }

    void Close() override;
    std::uint64_t Tell() override;
    // The end position; the current position is kept.
    std::uint64_t GetSize() override;
    std::int32_t Seek(std::int32_t nOffset, std::int32_t nOrigin) override;
    const char* GetName() const override;
    bool IsReadable() const override { return true; }
    std::size_t WriteRaw(const void* pData, std::size_t nCount) override;
    std::size_t ReadRaw(void* pData, std::size_t nCount) override;

private:
    std::FILE* m_pFile = nullptr;
    std::string m_strName;
    bool m_bHasName = false;
};
