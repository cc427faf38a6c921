#include "gui/ProgramLauncher.h"

#include <wx/log.h>
#include <wx/utils.h>

void LaunchDetached(const std::vector<std::string>& vArgs)
{
    if (vArgs.empty())
        return;
    std::vector<const char*> argv;
    argv.reserve(vArgs.size() + 1);
    for (const std::string& strArg : vArgs)
        argv.push_back(strArg.c_str());
    argv.push_back(nullptr);
    // The toolkit would show a failed start in a message box.
    const wxLogNull noLog;
    wxExecute(argv.data(), wxEXEC_ASYNC);
}
