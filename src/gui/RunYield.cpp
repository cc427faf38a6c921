#include "gui/RunYield.h"

#include <thread>

#include <wx/eventfilter.h>
#include <wx/evtloop.h>
#include <wx/window.h>

namespace {

// Held for the length of one yield: clicks, keys and close requests reach no handler, and a close
// request for the watched window is noted.
class ClInputDropper final : public wxEventFilter
{
public:
    explicit ClInputDropper(const wxWindow& watched) : m_Watched(watched) { wxEvtHandler::AddFilter(this); }
    ~ClInputDropper() override { wxEvtHandler::RemoveFilter(this); }
    ClInputDropper(const ClInputDropper&) = delete;
    ClInputDropper& operator=(const ClInputDropper&) = delete;

    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() == wxEVT_CLOSE_WINDOW) {
            m_bCloseRequested = m_bCloseRequested || event.GetEventObject() == &m_Watched;
            return Event_Ignore;
        }
        return event.GetEventCategory() == wxEVT_CATEGORY_USER_INPUT ? Event_Ignore : Event_Skip;
    }

    bool CloseRequested() const { return m_bCloseRequested; }

private:
    const wxWindow& m_Watched;
    bool m_bCloseRequested = false;
};

} // namespace

bool YieldDroppingInput(const wxWindow& watched)
{
    wxEventLoopBase* const pLoop = wxEventLoopBase::GetActive();
    if (pLoop == nullptr || pLoop->IsYielding())
        return false;
    const ClInputDropper dropper(watched);
    // Every category: a yield for fewer puts the native events it skips back in the queue, and the
    // main loop would replay them once the run is over.
    pLoop->YieldFor(wxEVT_CATEGORY_ALL);
    return dropper.CloseRequested();
}

bool YieldDroppingInputFor(const wxWindow& watched, std::chrono::milliseconds time)
{
    const wxEventLoopBase* const pLoop = wxEventLoopBase::GetActive();
    if (pLoop == nullptr || pLoop->IsYielding())
        return false;
    constexpr std::chrono::milliseconds kFrame{10};
    const auto end = std::chrono::steady_clock::now() + time;
    bool bCloseRequested = false;
    do {
        bCloseRequested = YieldDroppingInput(watched) || bCloseRequested;
        std::this_thread::sleep_for(kFrame);
    } while (std::chrono::steady_clock::now() < end);
    return bCloseRequested;
}
