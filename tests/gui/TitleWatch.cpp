/*
 * Reads a window's _NET_WM_NAME and waits, on a display connection of its own, until it differs
 * from the value read at construction. The constructor asks for property notices before it reads
 * the title, so a change after that read is still queued for WaitForChange. That method alternates
 * between draining queued notices and sleeping on the connection until its deadline. It leaves
 * m_strTitle as it was, so a later call compares with the first title again.
 */
#include "TitleWatch.h"

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// A window gone between its notice and the read is an answer, not a failure of the test.
int IgnoreError(Display* /*pDisplay*/, XErrorEvent* /*pError*/)
{
    // Xlib's default handler would end the process on such an error; Xlib ignores the value
    // returned here.
    return 0;
}

std::string ReadTitle(Display* pDisplay, Window window)
{
    const Atom name = XInternAtom(pDisplay, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(pDisplay, "UTF8_STRING", False);
    Atom type = None;
    int nFormat = 0;
    unsigned long nItems = 0;
    unsigned long nAfter = 0;
    unsigned char* pData = nullptr;
    const auto previous = XSetErrorHandler(IgnoreError);
    // The length counts 32-bit units, so at most 4096 bytes of the title are read.
    const int nStatus = XGetWindowProperty(pDisplay, window, name, 0, 1024, False, utf8, &type, &nFormat, &nItems,
                                           &nAfter, &pData);
    XSync(pDisplay, False);
    // The handler applies to the whole process, so the previous one comes back as soon as XSync
    // has brought in any error of the read.
    XSetErrorHandler(previous);
    std::string strTitle;
    if (nStatus == Success && pData != nullptr)
        strTitle.assign(reinterpret_cast<const char*>(pData), nItems);
    if (pData != nullptr)
        XFree(pData);
    return strTitle;
}

} // namespace

ClTitleWatch::ClTitleWatch(const std::string& strWindowId)
    : m_Display(XOpenDisplay(nullptr), XCloseDisplay), m_nWindow(std::stoul(strWindowId))
{
    if (m_Display == nullptr)
        return;
    XSelectInput(m_Display.get(), m_nWindow, PropertyChangeMask);
    XSync(m_Display.get(), False);
    m_strTitle = ReadTitle(m_Display.get(), m_nWindow);
}

ClTitleWatch::~ClTitleWatch() = default;

std::optional<std::string> ClTitleWatch::WaitForChange(std::chrono::milliseconds limit)
{
    if (m_Display == nullptr)
        return std::nullopt;
    Display* const pDisplay = m_Display.get();
    const Atom name = XInternAtom(pDisplay, "_NET_WM_NAME", False);
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Notices that Xlib has already taken off the socket would not wake poll, so its queue is
        // emptied before each sleep.
        while (XPending(pDisplay) > 0) {
            XEvent event{};
            XNextEvent(pDisplay, &event);
            if (event.type != PropertyNotify || event.xproperty.atom != name)
                continue;
            // The toolkit may set the same title again.
            if (const std::string strTitle = ReadTitle(pDisplay, m_nWindow); strTitle != m_strTitle)
                return strTitle;
        }
        // Whole milliseconds only: with 0.6 ms left this gives 0 and the wait ends.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero())
            return std::nullopt;
        pollfd ready{ConnectionNumber(pDisplay), POLLIN, 0};
        // The result is not needed: after data, a timeout or a signal, the loop looks at the queue
        // and the time again.
        poll(&ready, 1, static_cast<int>(left.count()));
    }
}
