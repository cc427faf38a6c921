#include "gui/RunYield.h"

#include <wx/eventfilter.h>
#include <wx/evtloop.h>

namespace {

// Held for the length of one yield: clicks, keys and close requests reach no handler.
class ClInputDropper final : public wxEventFilter
{
public:
    ClInputDropper() { wxEvtHandler::AddFilter(this); }
    ~ClInputDropper() override { wxEvtHandler::RemoveFilter(this); }
    ClInputDropper(const ClInputDropper&) = delete;
    ClInputDropper& operator=(const ClInputDropper&) = delete;

    int FilterEvent(wxEvent& event) override
    {
        const bool bInput =
            event.GetEventCategory() == wxEVT_CATEGORY_USER_INPUT || event.GetEventType() == wxEVT_CLOSE_WINDOW;
        return bInput ? Event_Ignore : Event_Skip;
    }
};

} // namespace

void YieldDroppingInput()
{
    wxEventLoopBase* const pLoop = wxEventLoopBase::GetActive();
    if (pLoop == nullptr || pLoop->IsYielding())
        return;
    const ClInputDropper dropper;
    // Every category: a yield for fewer puts the native events it skips back in the queue, and the
    // main loop would replay them once the run is over.
    pLoop->YieldFor(wxEVT_CATEGORY_ALL);
}
