#include "devicetest/LoaderHold.h"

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

bool LookWhetherCallHoldsLoader(IDynamicLibrary& loader, const STGivenUpCall& call)
{
    if (SystemLoaderHold())
        return true;
    if (loader.AnswersWithin(kLoaderLookBound))
        return false;
    NoteLoaderHeld(call.strText + (call.strWhere.empty() ? "" : ", in " + call.strWhere));
    return true;
}
