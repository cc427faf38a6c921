#include "devicetest/LoaderHold.h"

#include <algorithm>
#include <mutex>

#include "devicetest/LibraryThread.h"
#include "platform/DynamicLibrary.h"

namespace {

// Kept for good (never destroyed): a window asks it at any moment, also while the process ends.
struct STLoaderHoldRecord
{
    std::mutex mutex;
    std::optional<STLoaderHold> hold;
};

STLoaderHoldRecord& LoaderHoldRecord()
{
    static auto* const pRecord = new STLoaderHoldRecord();
    return *pRecord;
}

} // namespace

std::optional<STLoaderHold> SystemLoaderHold()
{
    STLoaderHoldRecord& record = LoaderHoldRecord();
    const std::lock_guard lock(record.mutex);
    return record.hold;
}

void NoteLoaderHeld(const std::string& strHeldBy)
{
    STLoaderHoldRecord& record = LoaderHoldRecord();
    const std::lock_guard lock(record.mutex);
    if (!record.hold)
        record.hold = STLoaderHold{strHeldBy, std::chrono::system_clock::now()};
}

bool LookWhetherCallHoldsLoader(IDynamicLibrary& loader, const STGivenUpCall& call, pid_t nCallThread)
{
    if (SystemLoaderHold())
        return true;
    if (loader.AnswersWithin(kLoaderLookBound))
        return false;
    const std::optional<std::vector<pid_t>> vHolders = loader.LockHolders();
    // A C library whose lock cannot be read leaves the wait alone to tell.
    const bool bHeldByTheCall =
        !vHolders || std::find(vHolders->begin(), vHolders->end(), nCallThread) != vHolders->end();
    if (bHeldByTheCall)
        NoteLoaderHeld(call.strText + (call.strWhere.empty() ? "" : ", in " + call.strWhere));
    return bHeldByTheCall;
}
