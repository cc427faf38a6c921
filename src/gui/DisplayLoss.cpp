#include "gui/DisplayLoss.h"

#include <csetjmp>
#include <iostream>

#include <X11/Xlib.h>
#include <wx/utils.h>

#include "gui/ProcessEnd.h"

namespace {

constexpr const char* kLost = "The connection to the graphical display was lost; the program ends.";

// Xlib's handler is a plain function: its state is the process's, written only on the GUI thread.
bool g_bRunGoing = false;
bool g_bLost = false;
// Where a loss noticed inside ClDisplayLoss::UseToolkit goes on; only the thread that called it sees it.
thread_local std::jmp_buf* t_pToolkitUse = nullptr;

[[noreturn]] void EndForLoss()
{
    std::cerr << kLost << '\n';
    EndProcessNow(1);
}

// The outermost use of the toolkit on this thread, its place of resumption forgotten on every way out.
class ClToolkitUse
{
public:
    ClToolkitUse() { t_pToolkitUse = &m_Resume; }
    ~ClToolkitUse() { t_pToolkitUse = nullptr; }
    ClToolkitUse(const ClToolkitUse&) = delete;
    ClToolkitUse& operator=(const ClToolkitUse&) = delete;

    std::jmp_buf m_Resume;
};

// Never returns into Xlib: after a loss it leaves its request buffer full, and the toolkit's next
// request past the end is a null pointer written through.
[[noreturn]] int OnConnectionLost(Display* /*pDisplay*/)
{
    if (t_pToolkitUse == nullptr || !g_bRunGoing)
        EndForLoss();
    g_bLost = true;
    std::longjmp(*t_pToolkitUse, 1);
}

} // namespace

ClDisplayLoss::ClDisplayLoss()
{
    g_bRunGoing = true;
}

ClDisplayLoss::~ClDisplayLoss()
{
    g_bRunGoing = false;
    if (g_bLost)
        EndForLoss();
}

void ClDisplayLoss::Watch()
{
    const wxDisplayInfo display = wxGetDisplayInfo();
    if (display.type == wxDisplayX11 && display.dpy != nullptr)
        XSetIOErrorHandler(OnConnectionLost);
}

bool ClDisplayLoss::Happened()
{
    return g_bLost;
}

bool ClDisplayLoss::UseToolkit(const std::function<void()>& useToolkit)
{
    if (g_bLost)
        return false;
    if (t_pToolkitUse != nullptr) {
        // Inside another use: a loss goes on at the outermost, whose caller does not touch the toolkit.
        useToolkit();
        return true;
    }
    ClToolkitUse use;
    if (setjmp(use.m_Resume) == 0)
        useToolkit();
    return !g_bLost;
}
