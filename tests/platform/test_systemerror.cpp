// The thread's last system error and the Windows numbering of errno values.

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/DynamicLibrary.h"
#include "platform/SystemError.h"

TEST(SystemError, ErrnoValuesMapToWindowsNumbers)
{
    // Different errno values may share a number: EACCES and EPERM both give 5. EDOM has no closer
    // match here and gives 31, the same as EIO.
    const struct
    {
        int nErrno;
        std::uint32_t nCode;
    } cases[] = {
        {0, 0},         {ENOENT, 2},  {ENOTDIR, 3},  {EACCES, 5},         {EPERM, 5},       {EBADF, 6},
        {ENOMEM, 8},    {ENOSPC, 39}, {EEXIST, 183}, {EINVAL, 87},        {ETIMEDOUT, 121}, {ECANCELED, 995},
        {ENODEV, 1167}, {EIO, 31},    {EISDIR, 267}, {ENAMETOOLONG, 206}, {EDOM, 31},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(WinErrorFromErrno(entry.nErrno), entry.nCode) << entry.nErrno;
    }
}

TEST(SystemError, TextsAndDetail)
{
    EXPECT_EQ(SystemErrorText(2), "The system cannot find the file specified.");
    EXPECT_EQ(SystemErrorText(121), "The semaphore timeout period has expired.");
    // A number without a known text gives an empty string, not a placeholder.
    EXPECT_EQ(SystemErrorText(424242), "");

    SetLastSystemError(WinError::kFileNotFound);
    EXPECT_EQ(LastSystemErrorText(), "The system cannot find the file specified.");
    // Returns the mapped Windows number as well as storing it, so a caller can pass it on
    // directly.
    EXPECT_EQ(SetLastSystemErrorFromErrno(EACCES), WinError::kAccessDenied);
    EXPECT_EQ(GetLastSystemError().nCode, WinError::kAccessDenied);
    // After an errno the text is the errno's own, not the Windows text of the mapped number; the
    // plain number set above has no such detail and gets the Windows text.
    EXPECT_EQ(LastSystemErrorText(), ErrnoText(EACCES));
}

TEST(SystemErrorThreads, EachThreadSeesOnlyItsOwnError)
{
    SetLastSystemError(WinError::kSemTimeout, "main");
    // Starts at a value that is not success, so the check below holds only if the worker really
    // read its own fresh state.
    std::uint32_t nOther = 99;
    std::thread([&] {
        nOther = GetLastSystemError().nCode;
        // The worker sets its own error last; if the state were shared, this would replace the
        // main thread's number and detail checked below. The join comes first, so nOther is read
        // only after the worker has written it.
        SetLastSystemError(WinError::kAccessDenied, "worker");
    }).join();
    EXPECT_EQ(nOther, WinError::kSuccess);
    EXPECT_EQ(GetLastSystemError().nCode, WinError::kSemTimeout);
    EXPECT_EQ(GetLastSystemError().strDetail, "main");
}

TEST(SystemError, FailedLoaderCallsRecordTheirError)
{
    const auto pApi = CreateLinuxDynamicLibrary();
    EXPECT_EQ(pApi->Load("libzx-no-such-library.so"), nullptr);
    EXPECT_EQ(GetLastSystemError().nCode, WinError::kModNotFound);
    // The recorded detail must name the library, since the number alone does not tell which load
    // failed.
    EXPECT_NE(LastSystemErrorText().find("libzx-no-such-library.so"), std::string::npos) << LastSystemErrorText();

    // The C library gives a handle that is sure to load, so the next failure can only come from
    // the symbol.
    void* hSelf = pApi->Load("libc.so.6");
    ASSERT_NE(hSelf, nullptr);
    EXPECT_EQ(pApi->FindSymbol(hSelf, "zx_no_such_symbol"), nullptr);
    EXPECT_EQ(GetLastSystemError().nCode, WinError::kProcNotFound);
    EXPECT_NE(pApi->FindSymbol(hSelf, "strlen"), nullptr);
    // A missing path becomes an empty string here, which fails the check instead of throwing.
    EXPECT_TRUE(pApi->ModulePath(hSelf).value_or("").starts_with("/"));
    EXPECT_TRUE(pApi->Free(hSelf));
    EXPECT_FALSE(pApi->Free(nullptr));
    EXPECT_EQ(GetLastSystemError().nCode, WinError::kInvalidHandle);
}
