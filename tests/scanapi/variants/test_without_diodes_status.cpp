// A scan library that lacks a required function cannot be loaded, however often it is tried.

#include <gtest/gtest.h>

#include <string>

#include "KMScanTestSupport.h"

namespace {

// The loader's code for a function the library lacks.
constexpr std::int32_t kMissingFunction = -206;

TEST(KMScanLibraryWithoutARequiredFunction, EveryLoadFailsNamingIt)
{
    for (int nTry = 1; nTry <= 2; ++nTry) {
        SCOPED_TRACE(nTry);
        const STThrown thrown = ThrownBy([] { ClRDKMScanAPIWrapper::LoadScanLibrary(); });
        EXPECT_EQ(thrown.nCode, kMissingFunction);
        EXPECT_NE(thrown.strMessage.find("kmScanSetDiodesStatus"), std::string::npos) << thrown.strMessage;
    }
    EXPECT_EQ(ThrownBy([] { ClTestKMHandle handle; }).nCode, kMissingFunction);
}

} // namespace
