/*
 * Sends the events of a run as records over this process's keeper link, which has to be set first.
 * The begin record carries the run's folder and is followed by the head of its report; later
 * report text goes through a mirror that remembers how much was sent. Text too long for one record
 * is cut, kept to whole lines or split, depending on the record.
 */
#include "diagnostics/KeeperTeller.h"

#include <cstdint>

#include "diagnostics/RunKeeper.h"
#include "platform/KeeperLink.h"
#include "platform/RunFolder.h"

namespace {

// Room for a record's kind and fixed fields beside its text.
constexpr std::size_t kTextRoom = kKeeperRecordMax - 64;

// The lines that fit one record, whole lines only.
std::string JoinLinesThatFit(const std::vector<std::string>& vLines)
{
    std::string strJoined;
    for (const std::string& strLine : vLines) {
        // The extra 1 is for the newline, counted for the first line too. The first line that does
        // not fit ends the list, so shorter ones after it are left out as well.
        if (strJoined.size() + strLine.size() + 1 > kTextRoom)
            break;
        strJoined += (strJoined.empty() ? "" : "\n") + strLine;
    }
    return strJoined;
}

} // namespace

void TellKeeperOn(int nFd)
{
    SetKeeperLink(nFd);
}

void TellKeeperProcessEnds(int nStatus)
{
    const std::int32_t nCode = nStatus;
    SendKeeperRecord(EKeeperRecord::eProcessEnds, {KeeperField(nCode)});
}

void TellKeeperRunBegun(const ClRunFolder& folder, std::string_view strHead, std::chrono::milliseconds bound)
{
    if (!KeeperLinked())
        return;
    const std::string strPath = folder.Path().string();
    const std::uint64_t nHead = strHead.size();
    const std::uint64_t nBound = static_cast<std::uint64_t>(bound.count());
    SendKeeperRecord(EKeeperRecord::eRunBegun,
                     {KeeperField(nHead), KeeperField(nBound), std::string_view(strPath).substr(0, kTextRoom)},
                     folder.Descriptor());
    ClReportMirror().Grew(strHead);
}

void TellKeeperUntested(const std::vector<std::string>& vLines)
{
    if (KeeperLinked())
        SendKeeperRecord(EKeeperRecord::eUntested, {JoinLinesThatFit(vLines)});
}

void TellKeeperReportNamesLeft()
{
    SendKeeperRecord(EKeeperRecord::eReportNamesLeft, {});
}

void TellKeeperRunEnded(int nResult)
{
    const std::int32_t nCode = nResult;
    SendKeeperRecord(EKeeperRecord::eRunEnded, {KeeperField(nCode)});
}

void ClReportMirror::Grew(std::string_view text)
{
    if (text.size() > m_nTold)
        Tell(text, m_nTold);
}

void ClReportMirror::Rewritten(std::string_view text)
{
    // Set back before sending, so that after a failed piece the next growth resumes within the new
    // text.
    m_nTold = 0;
    Tell(text, 0);
}

void ClReportMirror::Tell(std::string_view text, std::size_t nFrom)
{
    if (!KeeperLinked())
        return;
    // Told in pieces that each fit a record; a piece not sent is sent with the next growth.
    while (nFrom < text.size()) {
        const std::string_view piece = text.substr(nFrom, kTextRoom);
        // With a base of 500 and 200 bytes told, the next piece goes to offset 700.
        const std::uint64_t nOffset = m_nBase + nFrom;
        if (!SendKeeperRecord(EKeeperRecord::eReportText, {KeeperField(nOffset), piece}))
            break;
        nFrom += piece.size();
        m_nTold = nFrom;
    }
}
