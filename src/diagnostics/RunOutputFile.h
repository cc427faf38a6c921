#pragma once

// A file of the run written as it goes (the status log, the debug log, the report), as the stream
// buffer of an std::ostream. A flush hands what was written to the system; the first failure to
// open, write or close keeps the system's reason and removes the file, so that no empty or cut
// file stays behind, and every later write fails.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <streambuf>
#include <string>

class ClRunOutputFile final : public std::streambuf
{
public:
    ClRunOutputFile() = default;
    // Closes a file still open; a failure of that close is not reported (Close reports it).
    ~ClRunOutputFile() override;

    ClRunOutputFile(const ClRunOutputFile&) = delete;
    ClRunOutputFile& operator=(const ClRunOutputFile&) = delete;

    // Creates or truncates the file; false when it cannot.
    bool Open(std::filesystem::path path);
    // Flushes and closes; false when something written did not reach the file.
    bool Close();

    bool Failed() const { return !m_strError.empty(); }
    // "<path>: <the system's reason>" of the first failure; empty without one.
    const std::string& Error() const { return m_strError; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* pText, std::streamsize nCount) override;
    int sync() override;

private:
    struct ClCloser
    {
        void operator()(std::FILE* pFile) const { std::fclose(pFile); }
    };

    void Fail(int nErrno);

    std::filesystem::path m_Path;
    std::unique_ptr<std::FILE, ClCloser> m_pFile;
    std::string m_strError;
};
