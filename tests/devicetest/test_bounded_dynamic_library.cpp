// The bounded loader's checks in a process of their own: which loads start one.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "devicetest/BoundedDynamicLibrary.h"
#include "platform/DynamicLibrary.h"
#include "platform/SystemError.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// The load check's program behind a script that first notes the file it was started for.
class ClNotingCheckProgram
{
public:
    ClNotingCheckProgram()
        : m_Script(m_Temp.WriteFile("check", "#!/bin/sh\necho \"$2\" >> '" + (m_Temp.Path() / "checked").string() +
                                                 "'\nexec '" ZX_LOAD_CHECK_PROGRAM "' \"$@\"\n"))
    {
        fs::permissions(m_Script, fs::perms::owner_exec, fs::perm_options::add);
    }

    const fs::path& Program() const { return m_Script; }

    std::vector<std::string> Checked() const
    {
        std::ifstream in(m_Temp.Path() / "checked");
        std::vector<std::string> vChecked;
        for (std::string strLine; std::getline(in, strLine);)
            vChecked.push_back(strLine);
        return vChecked;
    }

private:
    TempDir m_Temp;
    fs::path m_Script;
};

// A file the load would not map (none there, or refused before mapping) runs no code of it: the load
// fails as it would have without a check, and no process is started for it. A file the loader maps
// is checked first.
TEST(BoundedDynamicLibraryThreads, OnlyALoadThatMapsAFileIsCheckedFirst)
{
    const ClNotingCheckProgram check;
    const TempDir temp;
    const fs::path needed = fs::path(ZX_NEEDING_DIR) / "libzxneeded.so";
    const fs::path cut = temp.Path() / "libzxmiddle.so";
    fs::copy_file(fs::path(ZX_NEEDING_DIR) / "libzxmiddle.so", cut);
    fs::resize_file(cut, 700);
    struct STCase
    {
        std::string strLoaded;
        std::uint32_t nFailure; // 0: loads
    };
    const STCase kCases[] = {
        {"libzxnowhere.so", WinError::kModNotFound},
        {(temp.Path() / "libzxnowhere.so").string(), WinError::kModNotFound},
        {cut.string(), WinError::kBadExeFormat},
        {needed.string(), 0},
    };
    const std::shared_ptr<IDynamicLibrary> pLoader =
        CreateBoundedDynamicLibrary(CreateLinuxDynamicLibrary(), check.Program(), std::chrono::seconds(60));
    for (const STCase& c : kCases) {
        SCOPED_TRACE(c.strLoaded);
        const IDynamicLibrary::ModuleHandle hModule = pLoader->Load(c.strLoaded);
        if (c.nFailure == 0) {
            ASSERT_NE(hModule, nullptr) << GetLastSystemError().strDetail;
            EXPECT_TRUE(pLoader->Free(hModule));
        } else {
            EXPECT_EQ(hModule, nullptr);
            EXPECT_EQ(GetLastSystemError().nCode, c.nFailure) << GetLastSystemError().strDetail;
        }
    }
    EXPECT_EQ(check.Checked(), std::vector<std::string>{needed.string()});
}

} // namespace
