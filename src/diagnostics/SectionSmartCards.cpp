// The report's smart-card reader section.

#include <boost/format.hpp>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/SectionSmartCards.h"
#include "diagnostics/SystemDiagnostic.h"
#include "diagnostics/WinSCardReader.h"
#include "foundation/Exception.h"
#include "platform/SmartCard.h"

// Returns 0 when nothing went wrong, 2 when a reader failed or showed an unexpected state, and 1
// when an exception ended the whole section.
int ClSystemDiagnostic::LogSmartCards()
{
    LogTitle("Connected SmartCards");
    // The service's client library waits for its answer without limit: the run's thread waits for it
    // as for a maker's call, but not as long.
    const auto pThread = std::make_shared<ClLibraryThread>(kSmartCardLibrary, CallBound(kSmartCardCallBound));
    pThread->SetWaiter({m_pInterruption, this, m_pCallWaitNotice});
    pThread->SetWhere("the smart-card section");
    try {
        WinSCardReader reader(m_Platform.m_pSmartCard, pThread);
        const int nResult = LogSmartCardReaders(reader);
        // Closed inside the try, so that a ClException from the close is logged as an error too.
        reader.Close();
        return nResult;
    } catch (const ClException& e) {
        LogError(e.what());
        return 1;
    }
}

// A machine without the card service or without a reader is no failure: both end in a warning and
// 0.
int ClSystemDiagnostic::LogSmartCardReaders(WinSCardReader& reader)
{
    if (!reader.HasContext()) {
        LogWarning("Card service not available");
        return 0;
    }
    std::vector<std::string> vReaders;
    reader.ListReaders(vReaders);
    if (vReaders.empty()) {
        LogWarning("No card reader found");
        return 0;
    }

    int nResult = 0;
    std::map<std::string, STReaderResult> results;
    for (const std::string& name : vReaders) {
        // The map holds one entry for each name and sorts the table by it. A name listed twice
        // starts afresh, so its row shows the last outcome.
        STReaderResult& entry = results[name];
        entry = {};
        try {
            reader.SetReader(name, kSCardShareExclusive);
            const std::uint32_t nState = reader.GetStatus();
            if (nState & kSCardStatePresent) {
                // The card is connected just long enough to read its ATR, and released before the
                // next reader's turn.
                reader.Connect();
                entry.m_strText = "ATR: " + reader.GetATR();
                reader.Disconnect();
            } else if (nState & kSCardStateEmpty) {
                entry.m_strText = "NO CARD";
            } else {
                char state[16];
                // A 32-bit state needs at most 8 hex digits and the terminator, so 16 bytes never
                // cut it.
                std::snprintf(state, sizeof state, "%x", static_cast<unsigned>(nState));
                entry = {"SCardGetStatusChange returned: " + std::string(state), 2};
                if (nResult == 0)
                    nResult = 2;
            }
        } catch (const ClExLibraryCallHung&) {
            // The service takes no further call: the other readers cannot be asked.
            throw;
        } catch (const ClException& e) {
            // One reader's failure stays in its row and the loop goes on. The row carries 1 but
            // the section returns 2, because 1 is what LogSmartCards returns for an exception that
            // got out of here.
            entry = {e.what(), 1};
            nResult = 2;
        }
    }
    LogSmartCardTable(results);
    return nResult;
}

void ClSystemDiagnostic::LogSmartCardTable(const std::map<std::string, STReaderResult>& results)
{
    AppendHtml("<table style=\"font-size:8.25pt\" width=800>\n");
    AppendHtml("<tr bgcolor=silver><th>Reader</th><th>Result</th></tr>\n");
    bool bRow = false;
    for (const auto& [name, result] : results) {
        // Escaped before the red markup is put around it; the other way round the tags themselves
        // would show up as text.
        std::string cell = HtmlEscape(result.m_strText);
        if (result.m_nResult != 0)
            cell = "<b><font color=red>" + cell + "</font></b><br>\n";
        AppendHtml(std::string("<tr ") + (bRow ? "bgcolor=silver" : "") + "><td>" + HtmlEscape(name) + "</td><td>" +
                   cell + "</td></tr>\n");
        bRow = !bRow;
        // The text log gets the unescaped result, with the name right-aligned to 32 characters; a
        // longer name is not cut.
        WriteText((boost::format("%32s | ") % name).str() + result.m_strText);
    }
    AppendHtml("</table><br>\n");
}
