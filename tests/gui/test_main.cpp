#include <cstdlib>
#include <iostream>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>

#include "gui/OpenCVImageHandler.h"
#include "support/TempDir.h"

namespace {

// A failed toolkit check becomes a test failure instead of a dialog that nobody closes.
void FailOnAssert(const wxString& strFile, int nLine, const wxString& strFunction, const wxString& strCondition,
                  const wxString& strMessage)
{
    ADD_FAILURE_AT(strFile.utf8_string().c_str(), nLine)
        << "toolkit check failed in " << strFunction.utf8_string() << ": " << strCondition.utf8_string() << " "
        << strMessage.utf8_string();
}

} // namespace

// The toolkit is started once for all tests, as the program does, but without the program's frame.
int main(int argc, char* argv[])
{
    ::testing::InitGoogleTest(&argc, argv);
    // The panel proposes a folder below the home folder; it must not be the real one.
    const TempDir home;
    setenv("HOME", home.Path().c_str(), 1);

    wxSetAssertHandler(FailOnAssert);
    wxApp::SetInstance(new wxApp);
    int nToolkitArgc = 1;
    char* toolkitArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(nToolkitArgc, toolkitArgv)) {
        std::cerr << "The window tests need a graphical display (run them through xvfb-run)." << std::endl;
        return 1;
    }
    wxImage::AddHandler(new ClOpenCVImageHandler);
    const int nResult = RUN_ALL_TESTS();
    wxEntryCleanup();
    return nResult;
}
