#pragma once

// What a run tells the keeper that watches its process (RunKeeper.h), in the records of
// platform/KeeperLink.h. Every function sends nothing when no keeper was told in this process.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class ClRunFolder;

// A run has begun in folder, its report so far the head: the folder goes along as a descriptor.
void TellKeeperRunBegun(const ClRunFolder& folder, std::string_view strHead, std::chrono::milliseconds bound);
// The devices no test would have reached if the process ended now.
void TellKeeperUntested(const std::vector<std::string>& vLines);
// The report says itself which calls were given up and which devices no test reached, so far.
void TellKeeperReportNamesLeft();
// The run has ended by its own account with nResult.
void TellKeeperRunEnded(int nResult);

// Mirrors the report's text to the keeper as it grows: the text from nBase on is the part mirrored.
class ClReportMirror
{
public:
    explicit ClReportMirror(std::size_t nBase = 0) : m_nBase(nBase) {}

    // text: the whole mirrored part as it is now, of which only what was not told yet is sent.
    void Grew(std::string_view text);
    // The part was rewritten: all of it is told again.
    void Rewritten(std::string_view text);

private:
    void Tell(std::string_view text, std::size_t nFrom);

    std::size_t m_nBase;
    std::size_t m_nTold = 0;
};
