// With ZX_UC_LOAD_BESIDE_CALL="<entry point>:<library path>", the first call of that entry point starts a
// thread of the SDK's own that loads that library, as an SDK loads a plug-in in the background while a
// call of its waits on a device: the load holds the system loader's lock on that thread, not the call's.

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <dlfcn.h>

#include "fakes/unifiedcapture/FakeUnifiedCaptureState.h"

namespace zxucfake {

void LoadBesideCallIfAsked(const char* szEntry)
{
    const char* szSetting = std::getenv("ZX_UC_LOAD_BESIDE_CALL");
    const std::string strSetting = szSetting != nullptr ? szSetting : "";
    const std::string strPrefix = std::string(szEntry) + ":";
    if (!strSetting.starts_with(strPrefix))
        return;
    static std::once_flag once;
    std::call_once(once, [strLibrary = strSetting.substr(strPrefix.size())] {
        std::thread([strLibrary] { dlopen(strLibrary.c_str(), RTLD_NOW | RTLD_LOCAL); }).detach();
    });
}

} // namespace zxucfake
