#include "diagnostics/RunOutputFile.h"

#include <cerrno>
#include <system_error>

#include "platform/SystemError.h"

namespace {

int ErrnoOr(int nDefault)
{
    return errno != 0 ? errno : nDefault;
}

} // namespace

ClRunOutputFile::~ClRunOutputFile() = default;

std::string ClRunOutputFile::WriteDocument(const std::filesystem::path& path, std::string_view text)
{
    ClRunOutputFile file(EKind::eDocument);
    if (file.Open(path))
        file.xsputn(text.data(), static_cast<std::streamsize>(text.size()));
    file.Close();
    return file.Error();
}

std::string ClRunOutputFile::FailureText() const
{
    return m_bKeptPart ? m_strError + "; the log is incomplete" : m_strError;
}

bool ClRunOutputFile::Open(std::filesystem::path path)
{
    m_pFile.reset();
    m_strError.clear();
    m_nWritten = 0;
    m_nFlushed = 0;
    m_bKeptPart = false;
    m_Path = std::move(path);
    errno = 0;
    m_pFile.reset(std::fopen(m_Path.c_str(), "wb"));
    if (!m_pFile) {
        m_strError = m_Path.string() + ": " + ErrnoText(ErrnoOr(EIO));
        return false;
    }
    return true;
}

bool ClRunOutputFile::Close()
{
    if (!m_pFile)
        return !Failed();
    errno = 0;
    if (std::fclose(m_pFile.release()) != 0)
        Fail(ErrnoOr(EIO));
    return !Failed();
}

ClRunOutputFile::int_type ClRunOutputFile::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char cByte = traits_type::to_char_type(c);
    return xsputn(&cByte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize ClRunOutputFile::xsputn(const char* pText, std::streamsize nCount)
{
    if (!m_pFile || nCount <= 0)
        return 0;
    errno = 0;
    const std::size_t nWritten = std::fwrite(pText, 1, static_cast<std::size_t>(nCount), m_pFile.get());
    if (nWritten != static_cast<std::size_t>(nCount)) {
        Fail(ErrnoOr(EIO));
        return 0;
    }
    m_nWritten += nWritten;
    return nCount;
}

int ClRunOutputFile::sync()
{
    if (!m_pFile)
        return Failed() ? -1 : 0;
    errno = 0;
    if (std::fflush(m_pFile.get()) != 0) {
        Fail(ErrnoOr(EIO));
        return -1;
    }
    m_nFlushed = m_nWritten;
    return 0;
}

void ClRunOutputFile::Fail(int nErrno)
{
    if (m_strError.empty())
        m_strError = m_Path.string() + ": " + ErrnoText(nErrno);
    m_pFile.reset();
    // A log is cut back to its last good flush, so that it ends where a whole write ended; whatever
    // part of the failed write reached the file goes.
    std::error_code error;
    if (m_eKind == EKind::eLog && m_nFlushed > 0) {
        std::filesystem::resize_file(m_Path, m_nFlushed, error);
        m_bKeptPart = !error;
        if (m_bKeptPart)
            return;
    }
    std::filesystem::remove(m_Path, error);
}
