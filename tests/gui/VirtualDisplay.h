#pragma once

#include <string>

#include <sys/types.h>

// An X server of the test's own (Xvfb on the first free display), which the test ends while a program
// still shows its window there, as a remote display drops or a session's server goes.
class ClVirtualDisplay
{
public:
    ClVirtualDisplay();
    ~ClVirtualDisplay();

    ClVirtualDisplay(const ClVirtualDisplay&) = delete;
    ClVirtualDisplay& operator=(const ClVirtualDisplay&) = delete;

    // ":N", empty when the server did not start.
    const std::string& Name() const { return m_strName; }
    // Ends the server and waits for it; its clients lose their connection.
    void End();

private:
    pid_t m_nPid = -1;
    std::string m_strName;
};
