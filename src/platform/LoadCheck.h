#pragma once

// A library loaded and unloaded once in a short-lived child process of this one, before the process
// loads it itself: a library whose initialisers or finalisers never return then holds only that child,
// never this process or its system loader. The child is a copy of this process (the same libraries
// loaded, the same search), so its load is the one this process would make.

#include <atomic>
#include <memory>
#include <string>
#include <sys/types.h>

#include "platform/DynamicLibrary.h"

// How far the child's check came.
enum class ELoadCheckStage
{
    eStarted,  // neither the load nor a failure was reported
    eLoaded,   // loaded; its unload did not finish
    eUnloaded, // loaded and unloaded again
    eFailed,   // the load failed (the process's own load gives the loader's account)
};

class ClLoadCheckChild
{
public:
    // Starts the child, which loads strNameOrPath through api and unloads it again.
    ClLoadCheckChild(IDynamicLibrary& api, const std::string& strNameOrPath);
    // Ends a child that is still checking and collects it.
    ~ClLoadCheckChild();

    ClLoadCheckChild(const ClLoadCheckChild&) = delete;
    ClLoadCheckChild& operator=(const ClLoadCheckChild&) = delete;

    // False when no child could be started (the check is then skipped).
    bool Started() const { return m_nPid > 0; }
    // Blocks until the child has finished its check or ended (Kill ends it): the stage it reached.
    ELoadCheckStage Wait();
    // The stage reported so far; callable from any thread.
    ELoadCheckStage Stage() const { return m_eStage.load(); }
    // Ends the child now; callable from any thread.
    void Kill();

private:
    pid_t m_nPid = -1;
    int m_nReadFd = -1;
    std::atomic<ELoadCheckStage> m_eStage{ELoadCheckStage::eStarted};
};
