/*
 * Collects stream output in a buffer and passes it to a file in the run folder once 8192 bytes
 * wait, at a flush or at the close. Both counters matter for a failure: m_nWritten grows as text
 * is accepted, while m_nFlushed catches up only in a successful sync. A failed write or close goes
 * through Fail, which closes the file, so later writes find it closed and take nothing. Open must
 * come first, since it resets this state and sets the folder that Fail works on.
 */
#include "diagnostics/RunOutputFile.h"

namespace {

// Written text is handed to the system at a flush, or once this much of it waits.
constexpr std::size_t kBufferBytes = 8192;

} // namespace

ClRunOutputFile::~ClRunOutputFile() = default;

std::string ClRunOutputFile::WriteDocument(const ClRunFolder& folder, std::string_view strName, std::string_view text)
{
    const std::string strReason = folder.WriteFile(strName, text);
    return strReason.empty() ? strReason : (folder.Path() / strName).string() + ": " + strReason;
}

std::string ClRunOutputFile::FailureText() const
{
    return m_bKeptPart ? m_strError + "; the log is incomplete" : m_strError;
}

bool ClRunOutputFile::Open(const ClRunFolder& folder, std::string_view strName)
{
    // Text of an earlier file that still waits in the buffer is dropped here; only Close or a
    // flush hands it over.
    m_File.Close();
    m_strBuffer.clear();
    m_strError.clear();
    m_nWritten = 0;
    m_nFlushed = 0;
    m_bKeptPart = false;
    m_pFolder = &folder;
    m_strName = strName;
    const std::string strReason = folder.CreateFile(strName, m_File);
    if (!strReason.empty()) {
        m_strError = (folder.Path() / m_strName).string() + ": " + strReason;
        return false;
    }
    return true;
}

bool ClRunOutputFile::Close()
{
    if (!m_File.IsOpen())
        return !Failed();
    if (HandOver()) {
        if (const std::string strReason = m_File.Close(); !strReason.empty())
            Fail(strReason);
    }
    return !Failed();
}

ClRunOutputFile::int_type ClRunOutputFile::overflow(int_type c)
{
    // No put area is ever set, so single characters arrive here too; an eof argument carries no
    // character and just has to return success.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char cByte = traits_type::to_char_type(c);
    return xsputn(&cByte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize ClRunOutputFile::xsputn(const char* pText, std::streamsize nCount)
{
    if (!m_File.IsOpen() || nCount <= 0)
        return 0;
    m_strBuffer.append(pText, static_cast<std::size_t>(nCount));
    m_nWritten += static_cast<std::uintmax_t>(nCount);
    // With 8000 bytes waiting, a write of 300 hands over all 8300. m_nFlushed stays put, as a full
    // buffer may end in the middle of a line.
    if (m_strBuffer.size() >= kBufferBytes && !HandOver())
        return 0;
    return nCount;
}

int ClRunOutputFile::sync()
{
    if (!m_File.IsOpen())
        return Failed() ? -1 : 0;
    if (!HandOver())
        return -1;
    m_nFlushed = m_nWritten;
    return 0;
}

bool ClRunOutputFile::HandOver()
{
    const std::string strReason = m_File.Write(m_strBuffer);
    m_strBuffer.clear();
    if (!strReason.empty()) {
        Fail(strReason);
        return false;
    }
    return true;
}

void ClRunOutputFile::Fail(const std::string& strReason)
{
    if (m_strError.empty())
        m_strError = (m_pFolder->Path() / m_strName).string() + ": " + strReason;
    // A log is cut back to its last good flush, so that it ends where a whole write ended; whatever
    // part of the failed write reached the file goes.
    m_File.Close();
    // If the last sync stood at 500 bytes and 700 were accepted, the log is cut to 500. With
    // nothing flushed, or when the cut fails, the file is removed below.
    if (m_eKind == EKind::eLog && m_nFlushed > 0) {
        m_bKeptPart = m_pFolder->TruncateFile(m_strName, m_nFlushed).empty();
        if (m_bKeptPart)
            return;
    }
    m_pFolder->RemoveFile(m_strName);
}
