// File stream, plain file, path helpers and the folder-list search.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/Exception.h"
#include "foundation/File.h"
#include "foundation/FileStream.h"
#include "foundation/FileSystem.h"
#include "support/Thrown.h"

namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own below the system's temporary folder and removes it
// afterwards.
class FileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps parallel runs apart and the test name keeps tests within one run
        // apart. The folder is removed before it is created, so leftovers of a run that ended
        // early cannot affect the result.
        m_folder = fs::temp_directory_path() / ("zx_file_" + std::to_string(getpid()) + "_" + pInfo->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    fs::path WriteFile(const fs::path& relative, const std::string& strContent)
    {
        const fs::path path = m_folder / relative;
        fs::create_directories(path.parent_path());
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a test opens it.
        std::ofstream(path, std::ios::binary) << strContent;
        return path;
    }

    fs::path m_folder;
};

// Runs the function and returns a copy of what it threw, so that callers can check code and text
// in one expression. When nothing is thrown, it records a failure and returns an exception with
// code 0, which also misses the negative codes the callers expect.
template <class TFunction>
ClException CatchFileException(TFunction function)
{
    const auto thrown = zx_test::ThrownBy(function);
    if (thrown)
        return *thrown;
    ADD_FAILURE() << "no exception";
    return ClException("none", 0, false);
}

} // namespace

// Closing ends access to the file but keeps its name, so the name alone does not tell whether the
// stream is open.
TEST_F(FileTest, StreamNameBeforeOpenAndAfterClose)
{
    ClFileStream stream;
    EXPECT_STREQ(stream.GetName(), "No file open");
    const std::string strPath = (m_folder / "a.bin").string();
    stream.Open(strPath.c_str(), "wb");
    stream.Close();
    EXPECT_STREQ(stream.GetName(), strPath.c_str());
    EXPECT_FALSE(stream.IsOpen());
}

TEST_F(FileTest, GetSizeKeepsThePosition)
{
    const fs::path path = WriteFile("twenty.bin", std::string(20, 'x'));
    ClFileStream stream(path.c_str(), "rb");
    // Moves off both ends first: at 0 or 20, a GetSize() that left the position at the start or
    // the end could pass unnoticed.
    ASSERT_EQ(stream.Seek(5, 0), 0);
    EXPECT_EQ(stream.GetSize(), 20u);
    EXPECT_EQ(stream.Tell(), 5u);
}

TEST_F(FileTest, WrittenBytesReadBackThroughTheTypedTransfers)
{
    const std::string strPath = (m_folder / "typed.bin").string();
    {
        // The inner scope destroys the writer, so its buffered bytes reach the file before the
        // reader opens it.
        ClFileStream out(strPath.c_str(), "wb");
        out.WriteUInt32(0x01020304);
        out.WriteString("ab");
    }
    ClFileStream in(strPath.c_str(), "rb");
    std::uint32_t nValue = 0;
    EXPECT_EQ(in.ReadUInt32(nValue), 4u);
    EXPECT_EQ(nValue, 0x01020304u);
    unsigned char bytes[8] = {};
    // Eight bytes are asked for and seven are left: a short read returns the count it got instead
    // of throwing.
    EXPECT_EQ(in.ReadRaw(bytes, sizeof bytes), 7u);
    // The string is stored as a four-byte length, highest byte first, followed by its characters.
    // The length counts the terminator: "ab" gives 3, then 'a', 'b' and 0, seven bytes in all.
    EXPECT_EQ(std::memcmp(bytes, "\0\0\0\3ab\0", 7), 0);
    // Origin 3 is none of the standard origins 0 to 2, and -1 from the start lies before the file.
    // Both are reported by the return value, not by an exception.
    EXPECT_EQ(in.Seek(0, 3), -1);
    EXPECT_EQ(in.Seek(-1, 0), -1);
}

TEST_F(FileTest, OpenFailuresCarryCodeAndPath)
{
    const std::string strMissing = (m_folder / "no" / "such" / "folder" / "f.bin").string();
    const ClException missing = CatchFileException([&] { ClFileStream stream(strMissing.c_str(), "rb"); });
    EXPECT_EQ(missing.GetErrorCode(), -200);
    // Only the end of the message is compared, because the part before the line break is not what
    // this test is about.
    EXPECT_TRUE(std::string(missing.GetMessageText()).ends_with("\n" + strMissing)) << missing.GetMessageText();

    const ClException noName = CatchFileException([] { ClFileStream stream(nullptr, "rb"); });
    EXPECT_EQ(noName.GetErrorCode(), -44);
    EXPECT_TRUE(std::string(noName.GetMessageText()).ends_with("\nszName is NULL"));

    // The path is missing too, yet the code is -44 and not -200, so the arguments are checked
    // before the file is opened.
    const ClException noMode = CatchFileException([&] { ClFileStream stream(strMissing.c_str(), nullptr); });
    EXPECT_EQ(noMode.GetErrorCode(), -44);
    EXPECT_TRUE(std::string(noMode.GetMessageText()).ends_with("\nszMode is NULL"));

    const ClException badMode = CatchFileException([&] { ClFileStream stream(strMissing.c_str(), "q"); });
    EXPECT_EQ(badMode.GetErrorCode(), -200);
}

TEST_F(FileTest, PlainFileAcceptsEitherSeparator)
{
    const fs::path path = WriteFile("sub/plain.txt", "hello");
    // On this platform a backslash is an ordinary character in file names, so the open can only
    // succeed if the path is converted first.
    const std::string strWindowsForm = (m_folder / "sub").string() + "\\plain.txt";
    ClFile file(strWindowsForm.c_str(), "rb");
    ASSERT_NE(file.GetHandle(), nullptr);
    char buffer[6] = {};
    EXPECT_EQ(std::fread(buffer, 1, 5, file.GetHandle()), 5u);
    EXPECT_STREQ(buffer, "hello");

    const std::string strMissing = (m_folder / "none.txt").string();
    const ClException error = CatchFileException([&] { ClFile missing(strMissing.c_str(), "rb"); });
    EXPECT_EQ(error.GetErrorCode(), -200);
    EXPECT_TRUE(std::string(error.GetMessageText()).ends_with("\n" + strMissing));

    // The name part alone has kMaxPathBytes characters, so the full path is over that limit. It is
    // reported with the same code as a failed open.
    const std::string strOverlong = m_folder.string() + "/" + std::string(kMaxPathBytes, 'p');
    EXPECT_EQ(CatchFileException([&] { ClFile tooLong(strOverlong.c_str(), "wb"); }).GetErrorCode(), -200);
}

TEST(NormalizePath, SizesAndSeparators)
{
    // Sizes include the terminator: "a\b\c" has 5 characters and needs 6 bytes. A result of 0
    // means the path was written; otherwise the result is the size needed, as with 5 giving 6.
    const struct
    {
        const char* szSource;
        std::size_t nSize;
        std::size_t nResult;
        const char* szWritten; // null: nothing written
    } cases[] = {
        {"a\\b\\c", 6, 0, "a/b/c"}, {"a/b/c", 6, 0, "a/b/c"}, {"a\\b\\c", 5, 6, nullptr}, {"", 1, 0, ""},
        {"", 0, 1, nullptr},
    };
    for (const auto& entry : cases) {
        char buffer[16];
        // The filler shows whether the first byte was touched when the function reports a buffer
        // that is too small.
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(NormalizePath(entry.szSource, buffer, entry.nSize), entry.nResult) << entry.szSource;
        if (entry.szWritten != nullptr) {
            EXPECT_STREQ(buffer, entry.szWritten);
        } else {
            EXPECT_EQ(buffer[0], '#');
        }
    }
    // Without a buffer the call only asks for the size, 3 + 1 = 4, whatever size is passed along.
    EXPECT_EQ(NormalizePath("abc", nullptr, 100), 4u);

    char inPlace[] = "x\\y";
    // Source and destination may be the same buffer, since replacing separators does not change
    // the length.
    EXPECT_EQ(NormalizePath(inPlace, inPlace, sizeof inPlace), 0u);
    EXPECT_STREQ(inPlace, "x/y");

    const ClException error = CatchFileException([] { NormalizePath(nullptr, nullptr, 0); });
    EXPECT_EQ(error.GetErrorCode(), -37);
}

TEST(ExtractFileName, NamePartAndItsLimits)
{
    const struct
    {
        const char* szPath;
        const char* szName;
    } cases[] = {
        {"C:\\dir\\file.dll", "file.dll"},
        {"/usr/lib/file.dll", "file.dll"},
        {"a/b\\file.dll", "file.dll"},
        {"file.dll", "file.dll"},
        {"dir/", ""},
    };
    for (const auto& entry : cases) {
        // "file.dll" takes 8 characters and a terminator, so 9 bytes are an exact fit. The 8-byte
        // buffer below is one short and leads to an exception instead of a cut-off name.
        char buffer[9] = {};
        ExtractFileName(entry.szPath, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, entry.szName) << entry.szPath;
    }
    char small[8];
    EXPECT_EQ(CatchFileException([&] { ExtractFileName("x/file.dll", small, sizeof small); }).GetErrorCode(), -21);
    EXPECT_EQ(CatchFileException([&] { ExtractFileName(nullptr, small, sizeof small); }).GetErrorCode(), -23);
    EXPECT_EQ(CatchFileException([] { ExtractFileName("a", nullptr, 5); }).GetErrorCode(), -23);
}

TEST_F(FileTest, SearchFindsTheFileInTheSecondFolder)
{
    WriteFile("one/other.txt", "");
    const fs::path found = WriteFile("two/wanted.txt", "");
    // A second match further down the list: the result has to be the one from the earlier folder.
    WriteFile("three/wanted.txt", "");
    const std::string strList =
        (m_folder / "one").string() + ";" + (m_folder / "two").string() + ";" + (m_folder / "three").string();
    char result[512] = {};
    const std::size_t nLength = SearchFileInPath(strList.c_str(), "wanted.txt", nullptr, sizeof result, result);
    // The returned length leaves out the terminator.
    EXPECT_EQ(nLength, found.string().size());
    EXPECT_EQ(std::string(result), found.string());
}

TEST_F(FileTest, SearchRulesForRelativeFoldersExtensionsAndSmallResults)
{
    const fs::path found = WriteFile("base/lib/item.so", "");
    // A folder with a file-like name, used below to show that existence alone is not enough for a
    // match.
    fs::create_directories(m_folder / "base" / "lib" / "folder.so");
    char result[512] = {};

    // Relative folders hang below the given base, with empty entries skipped.
    EXPECT_EQ(SearchFileInPath(m_folder / "base", ";missing;./x/../lib", "item.so", nullptr, sizeof result, result),
              found.string().size());
    // The path comes back in its plain form, so "./x/../lib" is reduced to "lib" although x does
    // not exist.
    EXPECT_EQ(std::string(result), found.string());

    // The extension completes a name without one, and only such a name.
    EXPECT_EQ(SearchFileInPath(m_folder / "base", "lib", "item", ".so", sizeof result, result), found.string().size());
    // "item.s" already has an extension, so ".so" is not added, and no file of that exact name
    // exists.
    EXPECT_EQ(SearchFileInPath(m_folder / "base", "lib", "item.s", ".so", sizeof result, result), 0u);

    // Folders do not count as files.
    EXPECT_EQ(SearchFileInPath(m_folder / "base", "lib", "folder.so", nullptr, sizeof result, result), 0u);

    // A result that does not fit is reported by its length, the buffer left alone.
    char small[4] = {'k', 'e', 'e', 'p'};
    // The return value is the same as on success, so a caller has to compare it with the buffer
    // size before using the buffer.
    EXPECT_EQ(SearchFileInPath(m_folder / "base", "lib", "item.so", nullptr, sizeof small, small),
              found.string().size());
    // The array has no terminator, so the length is given explicitly.
    EXPECT_EQ(std::string(small, 4), "keep");
}

TEST_F(FileTest, SearchNeverLooksInTheCurrentFolder)
{
    WriteFile("here.txt", "");
    const fs::path saved = fs::current_path();
    // The current folder belongs to the whole process. It is restored before the checks, so that a
    // failure cannot leave later tests in a folder that TearDown removes.
    fs::current_path(m_folder);
    char result[512] = {};
    const std::size_t nFromDot = SearchFileInPath(".", "here.txt", nullptr, sizeof result, result);
    // An empty base counts as no base: "." is then skipped rather than resolved against the
    // current folder, where here.txt does exist.
    const std::size_t nNoBase = SearchFileInPath(fs::path(), ".", "here.txt", nullptr, sizeof result, result);
    fs::current_path(saved);
    EXPECT_EQ(nFromDot, 0u);
    EXPECT_EQ(nNoBase, 0u);
}
