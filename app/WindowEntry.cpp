#include "WindowEntry.h"

#include "gui/ProcessEnd.h"
#include "gui/ZelmorixScannerDiagnosticTool.h"

void RunWindow(int /*argc*/, char* argv[])
{
    const int nExitCode = ClZelmorixScannerDiagnosticTool::RunWindow(argv[0]);
    // The process ends with its window. Every file and shared object of a run is closed by now; what
    // the exit handlers would still do is free the libraries' static data piece by piece (the DICOM
    // dictionary the image codecs load alone takes a good part), which keeps the process alive after the
    // window has gone and returns nothing the system does not take back anyway.
    EndProcessNow(nExitCode);
}
