// What an SDK written in C++ may do inside a call besides answering it, on request through the
// environment (so that a whole run of the real program meets it):
//   ZX_UC_THROW_IN_CALL="<entry point>:std"      every call of it throws std::runtime_error out of the C
//                                                entry point ("the library's own error")
//   ZX_UC_THROW_IN_CALL="<entry point>:unknown"  the same with an exception of no std::exception kind
//   ZX_UC_CHDIR_IN_CALL="<entry point>"          every call of it moves the process's working folder to
//                                                the library's own folder, as a library that looks for
//                                                its files beside itself does

#include "fakes/unifiedcapture/FakeUnifiedCaptureState.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

#include "fakes/control/FakeCalls.h"

namespace zxucfake {
namespace {

std::string MisdeedSetting(const char* szName)
{
    const char* szValue = std::getenv(szName);
    return szValue != nullptr ? szValue : "";
}

// Thrown by value: what the SDK's own code would throw, of no type the program knows.
struct STSdkPanic
{
    int nCode;
};

void ThrowIfAsked(const std::string& strEntry)
{
    const std::string strThrow = MisdeedSetting("ZX_UC_THROW_IN_CALL");
    if (strThrow == strEntry + ":std") {
        zxfake::Log(strEntry + " throws");
        throw std::runtime_error("the library's own error");
    }
    if (strThrow == strEntry + ":unknown") {
        zxfake::Log(strEntry + " throws");
        throw STSdkPanic{7};
    }
}

void MoveFolderIfAsked(const std::string& strEntry)
{
    if (MisdeedSetting("ZX_UC_CHDIR_IN_CALL") != strEntry)
        return;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&MoveFolderIfAsked), &info) == 0 || info.dli_fname == nullptr)
        return;
    const std::filesystem::path own = std::filesystem::path(info.dli_fname).parent_path();
    if (::chdir(own.c_str()) == 0)
        zxfake::Log(strEntry + " moved to " + own.string());
}

} // namespace

void MisbehaveIfAsked(const char* szEntry)
{
    MoveFolderIfAsked(szEntry);
    ThrowIfAsked(szEntry);
}

} // namespace zxucfake
