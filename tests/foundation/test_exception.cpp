/*
 * Checks the error-code table, the text lookup over it and the exception classes that turn a code
 * into a message. The table tests pin size, order and duplicate rows, because the lookup answers
 * with the first match. The exception tests then follow a code into the composed message and check
 * who owns that text through copying, assignment and moving. The system-error classes take their
 * text from errno instead, so errno has to be set just before they are constructed.
 */
#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

struct TextCase
{
    std::int32_t code;
    const char* text;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.code << " " << c.text;
}

class ErrorTextLookup : public ::testing::TestWithParam<TextCase>
{};

// A code without a row is not an error for the lookup: -7, 1 and INT32_MIN all get the same fixed
// text, so callers can print the result directly.
TEST_P(ErrorTextLookup, YieldsTheFirstMatchingRowOrTheUnknownText)
{
    EXPECT_STREQ(GetErrorText(GetParam().code), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ErrorTextLookup,
    ::testing::Values(
        TextCase{0, "No errors occurred."}, TextCase{-23, "The template-pointer is not valid."},
        TextCase{-39, "The input is corrupt, can be a memory block or a file."}, TextCase{-62, "Internal device error"},
        TextCase{-63, "The device needs to be reopened"},
        TextCase{-102, "Memory allocation failed or given memory-block too small."},
        TextCase{-105, "An error has occurred in a system function call. use the system error-function to get "
                       "more info."},
        TextCase{-201, "Unexpected end of file."},
        TextCase{-600, "The calibration failed to generate the calibrations data from the given pattern."},
        TextCase{-702, "Given size is too small."}, TextCase{-725, "The version is incompatible."},
        TextCase{-7, "Unknown error code."}, TextCase{1, "Unknown error code."}, TextCase{-9999, "Unknown error code."},
        TextCase{INT32_MIN, "Unknown error code."}));

TEST(ErrorTable, KeepsItsOrderAndDuplicateRows)
{
    const auto table = GetErrorCodeTable();
    // This has to stop the test on a mismatch, since front() and back() below are undefined on an
    // empty table.
    ASSERT_EQ(table.size(), 229u);
    EXPECT_EQ(table.front().m_nCode, 0);
    EXPECT_STREQ(table.front().m_szName, "QRK_SUCCESS");
    EXPECT_EQ(table.back().m_nCode, -2147352563);
    EXPECT_STREQ(table.back().m_szName, "DISP_E_ARRAYISLOCKED");

    // -23 has two rows with different texts; the lookup must keep answering with the first.
    std::vector<const StErrorCodeEntry*> rowsOf23;
    // Binding by reference makes the stored addresses point at the rows themselves. With a copy,
    // they would point at a loop variable that is gone after each pass.
    for (const StErrorCodeEntry& row : table) {
        if (row.m_nCode == -23) {
            rowsOf23.push_back(&row);
        }
    }
    ASSERT_EQ(rowsOf23.size(), 2u);
    EXPECT_STREQ(rowsOf23[0]->m_szName, "QRK_ERROR_TEMPLATE_PTR_NULL");
    EXPECT_STREQ(rowsOf23[1]->m_szName, "QRK_ERROR_PARAM_PTR_NULL");
    EXPECT_STREQ(rowsOf23[1]->m_szMessage, "Pointer to parameter is not valid.");
    // This compares addresses, not characters: the lookup has to hand out the pointer stored in
    // the first row.
    EXPECT_EQ(GetErrorText(-23), rowsOf23[0]->m_szMessage);
}

TEST(ErrorTable, EveryRowHasANameAndASentence)
{
    for (const StErrorCodeEntry& row : GetErrorCodeTable()) {
        SCOPED_TRACE(row.m_szName);
        // A null ends the test here, because building a std::string from a null pointer below is
        // undefined.
        ASSERT_NE(row.m_szMessage, nullptr);
        ASSERT_NE(row.m_szName, nullptr);
        EXPECT_GT(std::string(row.m_szMessage).size(), 5u);
        EXPECT_GT(std::string(row.m_szName).size(), 3u);
    }
}

TEST(ClExceptionTest, TextFormGivesTableTextLineBreakAndText)
{
    const ClException e("abc", -101, false);
    EXPECT_STREQ(e.GetMessageText(), "Internal error.\nabc");
    EXPECT_STREQ(e.what(), e.GetMessageText());
    EXPECT_EQ(e.GetErrorCode(), -101);
    // The joined text exists in no table, so the object needs storage of its own even though the
    // third argument is false.
    EXPECT_TRUE(e.OwnsMessage());
}

TEST(ClExceptionTest, TextFormWithUnknownCodeStillComposes)
{
    const ClException e("x", -7, true);
    EXPECT_STREQ(e.what(), "Unknown error code.\nx");
}

// Without a caller's text, the flag decides about storage: false keeps the table's own pointer,
// true makes a private copy with equal text at another address.
TEST(ClExceptionTest, CodeFormBorrowsOrCopiesTheTableText)
{
    const ClException borrowed(-201, false);
    EXPECT_EQ(borrowed.GetMessageText(), GetErrorText(-201));
    EXPECT_FALSE(borrowed.OwnsMessage());

    const ClException owned(-201, true);
    EXPECT_STREQ(owned.GetMessageText(), "Unexpected end of file.");
    EXPECT_NE(owned.GetMessageText(), GetErrorText(-201));
    EXPECT_TRUE(owned.OwnsMessage());
}

TEST(ClExceptionTest, RecordsTheThrowersPlace)
{
    const ClException explicitPlace("t", -1, false, "unit.cpp", 42);
    EXPECT_STREQ(explicitPlace.GetSourceFile(), "unit.cpp");
    EXPECT_EQ(explicitPlace.GetSourceLine(), 42);

    // The expected number is taken one line above the construction, so nothing may be put between
    // these two lines, not even a comment. The same holds for streamLine below.
    const int line = __LINE__ + 1;
    const ClExZelmorix defaulted(-1);
    EXPECT_NE(std::string(defaulted.GetSourceFile()).find("test_exception.cpp"), std::string::npos);
    EXPECT_EQ(defaulted.GetSourceLine(), line);

    // Subclasses that take the base constructors record their caller too.
    const int streamLine = __LINE__ + 1;
    const ClExStreamUnexpectedEnd stream("s", -201, false);
    EXPECT_NE(std::string(stream.GetSourceFile()).find("test_exception.cpp"), std::string::npos);
    EXPECT_EQ(stream.GetSourceLine(), streamLine);
}

// The inner block destroys both copies before the original is read again. If a copy released the
// shared table text, the last check would read freed memory.
TEST(ClExZelmorixTest, OwnsNothingAndCopiesShareTheTableText)
{
    const ClExZelmorix original(-204);
    EXPECT_STREQ(original.what(), "Unspecified I/O error.");
    EXPECT_FALSE(original.OwnsMessage());
    {
        const ClExZelmorix first(original);
        const ClExZelmorix second(first);
        EXPECT_EQ(second.GetMessageText(), original.GetMessageText());
        EXPECT_EQ(second.GetErrorCode(), -204);
    }
    EXPECT_STREQ(original.what(), "Unspecified I/O error.");
}

TEST(ClExceptionTest, CopyOfOwnedMessageIsIndependent)
{
    // The source lives on the heap so that reset() can destroy it while the copy is still in use.
    // The copy's text must not depend on the source's block.
    auto first = std::make_unique<ClException>("detail", -44, false, "f.cpp", 7);
    const ClException copy(*first);
    EXPECT_NE(copy.GetMessageText(), first->GetMessageText());
    first.reset();
    EXPECT_STREQ(copy.GetMessageText(), "One(or more) parameter(s) is(are) invalid.\ndetail");
    EXPECT_STREQ(copy.GetSourceFile(), "f.cpp");
    EXPECT_EQ(copy.GetSourceLine(), 7);
    EXPECT_TRUE(copy.OwnsMessage());
}

// The target starts with borrowed table text and takes over a source with owned text, so
// assignment has to switch the kind of ownership as well as the characters. The differing what()
// pointers show that the two objects do not share a block.
TEST(ClExceptionTest, AssignmentAndMoveKeepEveryObjectValid)
{
    ClException target(-1, false);
    const ClException source("s", -35, false);
    target = source;
    EXPECT_STREQ(target.what(), "One of the parameters is out of range.\ns");
    EXPECT_NE(target.what(), source.what());

    ClException moved(std::move(target));
    EXPECT_STREQ(moved.what(), "One of the parameters is out of range.\ns");
    EXPECT_EQ(moved.GetErrorCode(), -35);
    // After the move the detail line "s" has gone to the new object, and the source falls back to
    // the plain table text for -35 rather than a null message.
    EXPECT_STREQ(target.what(), "One of the parameters is out of range."); // NOLINT: moved-from stays valid
}

TEST(ClExceptionTest, FormatReplacesTheMessage)
{
    ClException e(-204, false);
    // Formatting drops the whole earlier text, table sentence included, and turns a borrowed
    // message into an owned one. The error code stays as it was.
    e.Format("%s: %d", "step", 5);
    EXPECT_STREQ(e.what(), "step: 5");
    EXPECT_TRUE(e.OwnsMessage());
    // An empty result counts as a message in its own right and does not bring the table text back.
    e.Format("%s", "");
    EXPECT_STREQ(e.what(), "");
    EXPECT_EQ(e.GetErrorCode(), -204);
}

TEST(ClExBadAllocTest, IsBuiltFromStaticTextWithoutAllocating)
{
    // Checked at compile time: this exception reports a lack of memory, so its construction must
    // not throw.
    static_assert(std::is_nothrow_default_constructible_v<ClExBadAlloc>);
    const ClExBadAlloc first;
    const ClExBadAlloc second;
    EXPECT_STREQ(first.what(), "Memory allocation failed or given memory-block too small.\nMemory allocation failed");
    EXPECT_EQ(first.GetErrorCode(), -102);
    // Unlike the classes above, this one does not record where it was constructed; it reports a
    // fixed name and -1 as the line.
    EXPECT_STREQ(first.GetSourceFile(), "Unknown");
    EXPECT_EQ(first.GetSourceLine(), -1);
    EXPECT_FALSE(first.OwnsMessage());
    // One shared static text: no block belongs to either object.
    EXPECT_EQ(first.what(), second.what());
}

// Each throw is caught by reference to a base class, from the nearest base up to std::exception.
// By reference matters, because catching by value would slice the object. If a base link were
// lost, the exception would leave the test body and fail it.
TEST(ExceptionFamily, SubclassesAreCaughtByKind)
{
    try {
        throw ClExStreamUnexpectedEnd("Unexpected end of stream", -201, false);
    } catch (const ClExStream& e) {
        EXPECT_STREQ(e.what(), "Unexpected end of file.\nUnexpected end of stream");
    }
    try {
        throw ClExStreamFailToWrite("w", -202, false);
    } catch (const ClException& e) {
        EXPECT_EQ(e.GetErrorCode(), -202);
    }
    try {
        throw ClExRange("r", -35, false);
    } catch (const Zqv::ClZelmorixException& e) {
        EXPECT_STREQ(e.GetMessageText(), "One of the parameters is out of range.\nr");
    }
    try {
        throw ClExZelmorix(-61);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Failed to open device.");
    }
}

struct SystemCase
{
    int error;
    const char* expected;
};

void PrintTo(const SystemCase& c, std::ostream* os)
{
    *os << c.error;
}

class SystemErrorMessage : public ::testing::TestWithParam<SystemCase>
{};

TEST_P(SystemErrorMessage, GivesSystemTextOrHexFallbackThenName)
{
    // The constructor reads errno, so it is set directly before, with no call in between that
    // could change it. The value shapes only the text; GetErrorCode() gives -105 for each of these
    // cases.
    errno = GetParam().error;
    const ClExSystem e("open");
    EXPECT_EQ(e.GetErrorCode(), -105);
    EXPECT_STREQ(e.what(), GetParam().expected);
}

// 99999 has no system text, so its value appears in hex, padded to eight digits: 99999 =
// 0x0001869f.
INSTANTIATE_TEST_SUITE_P(Errno, SystemErrorMessage,
                         ::testing::Values(SystemCase{EACCES, "Permission denied\nopen"},
                                           SystemCase{ENOENT, "No such file or directory\nopen"},
                                           SystemCase{99999, "0001869f): open"}));

TEST(ClExFilesystemTest, CarriesTheSystemTextOfAMissingFileAndThePath)
{
    const char* path = "/nonexistent-zx-folder/file.bin";
    // The failed open leaves ENOENT in errno, and the exception below picks its text from there. A
    // call in between that touches errno would change the expected message.
    std::FILE* file = std::fopen(path, "rb");
    ASSERT_EQ(file, nullptr);
    try {
        throw ClExFilesystem(path, -200);
    } catch (const ClExSystem& e) {
        EXPECT_EQ(e.GetErrorCode(), -200);
        EXPECT_EQ(std::string(e.what()), std::string("No such file or directory\n") + path);
    }
}

// The code passed in replaces the -105 of the plain system exception, while the text still comes
// from errno.
TEST(ClExDynamicLibraryLoadFailTest, ReplacesTheCodeAfterTheSystemText)
{
    errno = ENOENT;
    const ClExDynamicLibraryLoadFail e("zxInventedEntryPoint", -206);
    EXPECT_EQ(e.GetErrorCode(), -206);
    EXPECT_STREQ(e.what(), "No such file or directory\nzxInventedEntryPoint");
}

TEST(StartupExceptions, DescribeRuntimeAndSystemErrors)
{
    const Zqv::CXSystemException runtime(EACCES);
    // Here the system error number itself is the error code, unlike ClExSystem, which reports
    // -105.
    EXPECT_EQ(runtime.GetErrorCode(), EACCES);
    EXPECT_STREQ(runtime.GetDescription(), "Permission denied");
    EXPECT_STREQ(runtime.what(), "Permission denied");
    EXPECT_STREQ(runtime.GetMessageText(), "Permission denied");

    errno = ENOENT;
    // The default constructor takes the current errno, the other one the number it is given.
    const Zqv::CXSystemSpecificException current;
    EXPECT_EQ(current.GetErrorCode(), ENOENT);
    EXPECT_STREQ(current.GetDescription(), "No such file or directory");

    const Zqv::CXSystemSpecificException unknown(99999);
    // For an unknown number the description is null but what() is an empty string, so only users
    // of GetDescription() have to check for null.
    EXPECT_EQ(unknown.GetDescription(), nullptr);
    EXPECT_STREQ(unknown.what(), "");
}

} // namespace
