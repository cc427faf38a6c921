#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

struct _XDisplay;

// Watches an X window's title from the moment it is made, as a window manager does: a change is seen
// through the display's own notice, so a window that closes right after it does not hide it.
class ClTitleWatch
{
public:
    // The window's id as xdotool prints it, on the tests' display.
    explicit ClTitleWatch(const std::string& strWindowId);
    ~ClTitleWatch();

    ClTitleWatch(const ClTitleWatch&) = delete;
    ClTitleWatch& operator=(const ClTitleWatch&) = delete;

    // The new title once the window's title differs from the one it had when the watch began; an empty
    // text when the window was gone before it could be read; nothing when no change came within the limit
    // (or no display was found).
    std::optional<std::string> WaitForChange(std::chrono::milliseconds limit);

private:
    std::unique_ptr<_XDisplay, int (*)(_XDisplay*)> m_Display;
    unsigned long m_nWindow;
    // As it was when the watch began.
    std::string m_strTitle;
};
