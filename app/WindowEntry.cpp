#include "WindowEntry.h"

#include "gui/ZelmorixScannerDiagnosticTool.h"

int RunWindow(int /*argc*/, char* argv[])
{
    return ClZelmorixScannerDiagnosticTool::RunWindow(argv[0]);
}
