/*
 * Builds a diagnostic report over fakes that the fixture holds as shared pointers, so a test
 * scripts them through its members, runs a section through Report() and compares Html() and Text()
 * with strings made by the title helpers.
 */
#pragma once

// A report object over scripted system facts, with the HTML and the status log it wrote.

#include <memory>
#include <sstream>
#include <string>

#include "diagnostics/SystemDiagnostic.h"
#include "support/FakeClock.h"
#include "support/FakeSystemFacts.h"
#include "support/TempDir.h"

struct SectionFixture
{
    SectionFixture()
    {
        platform.m_pClock = std::make_shared<FakeClock>();
        platform.m_pSystemFacts = pSystem;
        platform.m_pSoftwareFacts = pSoftware;
        platform.m_pSmartCard = pSmartCard;
    }

    // Builds the report on the first call, so a test replaces a part of platform before it; later
    // calls return the same object.
    ClSystemDiagnostic& Report()
    {
        if (!pReport)
            pReport = std::make_unique<ClSystemDiagnostic>(statusLog, runFolder.Folder(), platform);
        return *pReport;
    }
    // Needs an earlier Report() call, as pReport is null until then.
    std::string Html() const { return pReport->GetHtml(); }
    std::string Text() const { return statusLog.str(); }

    std::shared_ptr<FakeSystemFacts> pSystem = std::make_shared<FakeSystemFacts>();
    std::shared_ptr<FakeSoftwareFacts> pSoftware = std::make_shared<FakeSoftwareFacts>();
    std::shared_ptr<FakeSmartCard> pSmartCard = std::make_shared<FakeSmartCard>();
    Platform platform;
    TempDir runFolder;
    std::ostringstream statusLog;
    // Declared last and so destroyed first, while the stream and folder it was given still exist.
    std::unique_ptr<ClSystemDiagnostic> pReport;
};

inline constexpr const char* kElapsedHtml = "<br>\nTime elapsed: 0 ms<br>\n";
inline constexpr const char* kElapsedText = "\nTime elapsed: 0 ms\n";

inline std::string TitleHtml(const std::string& strTitle)
{
    return "<br><font size=3 color=blue>" + strTitle + "</font><br>\n";
}

inline std::string TitleText(const std::string& strTitle)
{
    return "\n\n=== " + strTitle + " ===\n\n";
}
