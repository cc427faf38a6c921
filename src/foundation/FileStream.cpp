/*
 * Implements the stream operations on a C FILE handle. Open sets the handle and resets the
 * bit-output state, the raw reads and writes pass straight to the C library, and Close flushes
 * pending bits before releasing the handle. Without an open file the position, size and raw
 * transfer calls return 0 and Seek returns -1; Open and Close report failures by throwing.
 */
#include "foundation/FileStream.h"

#include <cerrno>

#include "foundation/Exception.h"

ClFileStream::ClFileStream(const char* szName, const char* szMode)
{
    Open(szName, szMode);
}

ClFileStream::~ClFileStream()
{
    try {
        // Flushing comes before fclose because WriteRaw writes nothing once the file is gone. The
        // catch keeps a ClException from leaving the destructor, which would end the program.
        if (m_bBitOutput) {
            FlushBits();
        }
    } catch (const ClException&) {
        // A destructor reports nothing; the bits are lost with the file.
    }
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
    }
}

void ClFileStream::Open(const char* szName, const char* szMode)
{
    if (szName == nullptr) {
        throw ClException("szName is NULL", QRK_ERROR_INVALID_PARAMETER, false);
    }
    if (szMode == nullptr) {
        throw ClException("szMode is NULL", QRK_ERROR_INVALID_PARAMETER, false);
    }
    // The arguments are checked first, so a null name or mode leaves the current file open. If
    // Close throws, the new file is not opened.
    if (m_pFile != nullptr) {
        Close();
    }
    // Cleared so that a stale value cannot end up in the exception, whose message is built from
    // errno.
    errno = 0;
    m_pFile = std::fopen(szName, szMode);
    if (m_pFile == nullptr) {
        if (errno == 0) {
            errno = EINVAL; // a mode text fopen refuses
        }
        throw ClExFilesystem(szName, QRK_ERROR_FILE_OPEN_FAIL);
    }
    m_strName = szName;
    m_bHasName = true;
    // Bit state left from an earlier file must not leak into this one.
    m_bBitOutput = false;
    m_nPendingBits = 0;
    m_nBitByte = 0;
}

void ClFileStream::Close()
{
    if (m_bBitOutput) {
        FlushBits();
    }
    if (m_pFile == nullptr) {
        return;
    }
    if (std::fclose(m_pFile) != 0) {
        // The C library has released the stream even when the close failed; keeping the pointer
        // would make a second close undefined.
        m_pFile = nullptr;
        throw ClExStream("ClFileStream::Close. Failed to Close", QRK_ERROR_IO, false);
    }
    m_pFile = nullptr;
}

std::uint64_t ClFileStream::Tell()
{
    if (m_pFile == nullptr) {
        return 0;
    }
    const long nPosition = std::ftell(m_pFile);
    return nPosition < 0 ? 0 : static_cast<std::uint64_t>(nPosition);
}

std::uint64_t ClFileStream::GetSize()
{
    if (m_pFile == nullptr) {
        return 0;
    }
    // The position is saved first and restored after the jump to the end.
    const long nPosition = std::ftell(m_pFile);
    if (nPosition < 0 || std::fseek(m_pFile, 0, SEEK_END) != 0) {
        return 0;
    }
    const long nEnd = std::ftell(m_pFile);
    std::fseek(m_pFile, nPosition, SEEK_SET);
    return nEnd < 0 ? 0 : static_cast<std::uint64_t>(nEnd);
}

std::int32_t ClFileStream::Seek(std::int32_t nOffset, std::int32_t nOrigin)
{
    // Origins 0, 1 and 2 mean start, current position and end.
    static constexpr int kOrigins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (m_pFile == nullptr || nOrigin < 0 || nOrigin > 2) {
        return -1;
    }
    return std::fseek(m_pFile, nOffset, kOrigins[nOrigin]) == 0 ? 0 : -1;
}

const char* ClFileStream::GetName() const
{
    // The name survives Close, so this text appears only before the first successful Open.
    return m_bHasName ? m_strName.c_str() : "No file open";
}

std::size_t ClFileStream::WriteRaw(const void* pData, std::size_t nCount)
{
    // With an element size of 1 the result is a byte count, and a count below nCount signals a
    // failed write.
    return m_pFile != nullptr ? std::fwrite(pData, 1, nCount, m_pFile) : 0;
}

std::size_t ClFileStream::ReadRaw(void* pData, std::size_t nCount)
{
    return m_pFile != nullptr ? std::fread(pData, 1, nCount, m_pFile) : 0;
}
