#include "gui/DisplayLoss.h"

#include <X11/Xlib.h>
#include <wx/utils.h>

#include "gui/ProcessEnd.h"

namespace {

// Xlib's handlers are plain functions: their state is the process's, and only the GUI thread uses it.
XIOErrorHandler g_pToolkitHandler = nullptr;
bool g_bRunGoing = false;
bool g_bLost = false;

int OnConnectionLost(Display* pDisplay)
{
    if (!g_bRunGoing) {
        if (g_pToolkitHandler != nullptr)
            g_pToolkitHandler(pDisplay);
        EndProcessNow(1);
    }
    g_bLost = true;
    return 0;
}

// Called once the handler above returns during a run; Xlib's own would end the process.
void AfterConnectionLost(Display* /*pDisplay*/, void* /*pData*/) {}

} // namespace

ClDisplayLoss::ClDisplayLoss()
{
    g_bRunGoing = true;
}

ClDisplayLoss::~ClDisplayLoss()
{
    g_bRunGoing = false;
}

void ClDisplayLoss::Watch()
{
    const wxDisplayInfo display = wxGetDisplayInfo();
    if (display.type != wxDisplayX11 || display.dpy == nullptr)
        return;
    g_pToolkitHandler = XSetIOErrorHandler(OnConnectionLost);
    XSetIOErrorExitHandler(static_cast<Display*>(display.dpy), AfterConnectionLost, nullptr);
}

bool ClDisplayLoss::Happened()
{
    return g_bLost;
}
