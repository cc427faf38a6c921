/*
 * Gives a test a uniquely named folder that is deleted with its content at the end, plus helpers
 * that write, read and list files. Failing to create the folder or to open a file for reading
 * throws, while the clean-up ignores errors.
 */
#include "support/TempDir.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace {

std::filesystem::path MakeFreshFolder()
{
    std::string strTemplate = (std::filesystem::temp_directory_path() / "zxtest-XXXXXX").string();
    if (mkdtemp(strTemplate.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    return strTemplate;
}

} // namespace

// Members are initialised in the order of their declaration, so m_Path has to be declared before
// m_Folder, which opens it.
TempDir::TempDir() : m_Path(MakeFreshFolder()), m_Folder(ClRunFolder::Open(m_Path)) {}

TempDir::~TempDir()
{
    std::error_code error;
    // Without the owner's rights on the top folder its entries could not be listed or removed; the
    // error_code forms report failures without throwing from the destructor.
    std::filesystem::permissions(m_Path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(m_Path, error);
}

std::filesystem::path TempDir::WriteFile(const std::filesystem::path& relative, const std::string& strContent) const
{
    const std::filesystem::path path = m_Path / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << strContent;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    return path;
}

std::string ReadFileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> EntryNames(const std::filesystem::path& folder)
{
    std::vector<std::string> vNames;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        vNames.push_back(entry.path().filename().string());
    // Directory iteration has no set order; sorting lets callers compare the result with a fixed
    // list.
    std::sort(vNames.begin(), vNames.end());
    return vNames;
}
