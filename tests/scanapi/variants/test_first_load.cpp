// What the first load of the scan library does: a library older than API version 10 is loaded a
// second time and held, and with the trace flag set the library's version goes to the debug
// output. Each case loads in a child process of its own; this process never loads the library.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KMScanTestSupport.h"
#include "support/ChildProcess.h"
#include "support/RecordingDynamicLibrary.h"

namespace {

TEST(KMScanLibraryFirstLoad, OlderLibraryIsHeldTwiceAndTheVersionTracedWhenAsked)
{
    struct Case
    {
        const char* szLabel;
        std::optional<std::array<std::uint16_t, 4>> version; // none: the variant's 9.2.0.0
        bool bTrace;
        std::size_t nLoads;
        std::vector<std::string> vSent;
    };
    const Case kCases[] = {
        {"9.2.0.0, traced", std::nullopt, true, 2, {"KMScanAPI: 9.2.0.0\n"}},
        {"9.2.0.0, untraced", std::nullopt, false, 2, {}},
        {"10.1.2.3, traced", std::array<std::uint16_t, 4>{10, 1, 2, 3}, true, 1, {"KMScanAPI: 10.1.2.3\n"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szLabel);
        ExpectPassesInChild([&c] {
            auto pLoader = std::make_shared<ClRecordingDynamicLibrary>();
            auto pChannel = std::make_shared<ClRecordingDebugChannel>();
            ClRDKMScanAPIWrapper::SetScanLibraryLoader(pLoader);
            SetKMScanDebugChannel(pChannel);
            SetKMScanTrace(c.bTrace);
            ClKMScanFake fake;
            if (c.version)
                fake.SetLibraryVersion(*c.version);

            ClRDKMScanAPIWrapper::LoadScanLibrary();
            ClRDKMScanAPIWrapper::LoadScanLibrary();

            EXPECT_EQ(pLoader->vLoads.size(), c.nLoads);
            EXPECT_EQ(pLoader->nHeld, static_cast<int>(c.nLoads));
            EXPECT_EQ(pChannel->Sent(), c.vSent);
        });
    }
}

} // namespace
