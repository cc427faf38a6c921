#pragma once

// A file of the run written as it goes (the status log, the debug log, the report, the HB1 log
// document), as the stream buffer of an std::ostream. It is made new in the run folder, never through
// a path, and a flush hands what was written to the system; the first failure to make, write or close
// it keeps the reason, and every later write fails. What the failure leaves depends on the kind of
// file: a document (the report, a JSON file) must be whole or absent, so it is removed; a log keeps
// what reached the system up to its last good flush, the evidence of the run up to there, and is
// removed only when that is nothing.

#include <cstdint>
#include <filesystem>
#include <streambuf>
#include <string>
#include <string_view>

#include "platform/RunFolder.h"

class ClRunOutputFile final : public std::streambuf
{
public:
    enum class EKind
    {
        eDocument,
        eLog,
    };

    explicit ClRunOutputFile(EKind eKind = EKind::eDocument) : m_eKind(eKind) {}
    // Closes a file still open; a failure of that close is not reported (Close reports it).
    ~ClRunOutputFile() override;

    ClRunOutputFile(const ClRunOutputFile&) = delete;
    ClRunOutputFile& operator=(const ClRunOutputFile&) = delete;

    // Writes the text as a whole document, in place of an earlier one of that name; empty when it
    // could, otherwise Error (no file of that name is left).
    static std::string WriteDocument(const ClRunFolder& folder, std::string_view strName, std::string_view text);

    // Makes the new file strName in the folder, which must outlive the file; false when it cannot.
    bool Open(const ClRunFolder& folder, std::string_view strName);
    // Flushes and closes; false when something written did not reach the file.
    bool Close();

    bool Failed() const { return !m_strError.empty(); }
    // The open file's descriptor (borrowed), or -1.
    int Descriptor() const { return m_File.Descriptor(); }
    // "<path>: <reason>" of the first failure; empty without one.
    const std::string& Error() const { return m_strError; }
    // Error, followed by the note that the log is incomplete when a failed log kept its beginning.
    std::string FailureText() const;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* pText, std::streamsize nCount) override;
    int sync() override;

private:
    // Hands the buffered bytes to the system; false after a failure.
    bool HandOver();
    void Fail(const std::string& strReason);

    EKind m_eKind;
    const ClRunFolder* m_pFolder = nullptr;
    std::string m_strName;
    ClRunFile m_File;
    std::string m_strBuffer;
    std::string m_strError;
    // Bytes taken from the stream, and how many of them a flush has handed to the system.
    std::uintmax_t m_nWritten = 0;
    std::uintmax_t m_nFlushed = 0;
    bool m_bKeptPart = false;
};
