// The unified-capture SDK wrapper against the fake SDK: search-folder loading, binding of every
// entry point in order, and the failures of a missing library or entry point.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "foundation/Exception.h"
#include "sdk/UnifiedCaptureSDKWrapper.h"
#include "support/RecordingDynamicLibrary.h"
#include "support/TempDir.h"

namespace {

// The order matters as well as the names: the tests compare it with the recorded lookups, in full
// or up to a missing entry. An entry point added to the wrapper needs its line here at the
// position where it is bound.
const std::vector<std::string> kEntryPoints = {"ZUCInitialize",
                                               "ZUCUninitialize",
                                               "ZUCGetVersionA",
                                               "ZUCGetErrorDescriptionA",
                                               "ZUCCreateDeviceHandle",
                                               "ZUCEnumerateDevices",
                                               "ZUCDestroyHandle",
                                               "ZUCRegisterCallback",
                                               "ZUCExecute",
                                               "ZUCListAvailablePlugins",
                                               "ZUCListSupportedDevices",
                                               "ZUCSetCaptureMode",
                                               "ZUCStartCapture",
                                               "ZUCTriggerCapture",
                                               "ZUCStopCapture",
                                               "ZUCCancelCapture",
                                               "ZUCGetSupportedFeatures",
                                               "ZUCSetFeatureByteArray",
                                               "ZUCGetFeatureByteArray",
                                               "ZUCSetFeatureInteger",
                                               "ZUCGetFeatureInteger",
                                               "ZUCSetFeatureIntegerArray",
                                               "ZUCGetFeatureIntegerArray",
                                               "ZUCSetFeatureDimension",
                                               "ZUCGetFeatureDimension",
                                               "ZUCSetFeatureDouble",
                                               "ZUCGetFeatureDouble",
                                               "ZUCSetFeatureDoubleArray",
                                               "ZUCGetFeatureDoubleArray",
                                               "ZUCSetFeatureComplex",
                                               "ZUCGetFeatureComplex",
                                               "ZUCCreateMRZHandle",
                                               "ZUCSetMRZ",
                                               "ZUCGetPropertyA",
                                               "ZUCGetPropertyLongA"};

// Joins the folders with semicolons in search order, so folders a and b become "a;b". The first
// gets no separator because the list is still empty at that point.
std::string SearchList(const std::vector<std::filesystem::path>& vFolders)
{
    std::string strList;
    for (const auto& folder : vFolders)
        strList += (strList.empty() ? "" : ";") + folder.string();
    return strList;
}

} // namespace

TEST(UnifiedCaptureWrapper, LoadsFromTheFirstFolderHoldingTheLibraryAndBindsEveryEntryPointInOrder)
{
    const TempDir empty;
    ClFakeUnifiedCapture fake;
    auto pApi = std::make_shared<ClRecordingDynamicLibrary>();
    // The order is the test. The first folder holds no library and must be passed over. The last
    // holds one without ZUCExecute, so choosing it instead of the fake's folder would make the
    // constructor throw.
    const std::string strList =
        SearchList({empty.Path(), fake.Folder(), FakeUnifiedCaptureVariantFolder("without-execute")});

    ClZelmorixUnifiedCaptureSDKWrapper sdk(strList.c_str(), ClZelmorixUnifiedCaptureSDKWrapper::kLibraryName, pApi);

    EXPECT_EQ(std::filesystem::path(sdk.GetPath()), fake.Folder() / "libzelmorixunifiedcapturesdk.so");
    // The whole list is compared, so an entry point that is skipped, looked up twice or bound out
    // of turn fails the test.
    EXPECT_EQ(pApi->vLookups, kEntryPoints);
    // The bound pointers reach the fake's functions: the calls show in its log.
    EXPECT_EQ(sdk.ZUCInitialize(0), ZUC_OK);
    std::uint64_t nCount = 0;
    // With no plugins in the fake, a null list with a count of 0 is already large enough, so the
    // answer is ZUC_OK and not too small.
    EXPECT_EQ(sdk.ZUCListAvailablePlugins(nullptr, &nCount), ZUC_OK);
    EXPECT_EQ(sdk.ZUCUninitialize(), ZUC_OK);
    EXPECT_EQ(fake.CallLog(),
              (std::vector<std::string>{"ZUCInitialize 0", "ZUCListAvailablePlugins room=null", "ZUCUninitialize"}));
}

TEST(UnifiedCaptureWrapper, DefaultSearchListFindsTheSdkBesideTheExecutablesFolder)
{
    ClFakeUnifiedCapture fake;
    ClZelmorixUnifiedCaptureSDKWrapper sdk;

    // Compares the files and not the spelling of the paths, since the default search list may
    // reach the same folder by another route.
    EXPECT_TRUE(std::filesystem::equivalent(sdk.GetPath(), fake.Folder() / "libzelmorixunifiedcapturesdk.so"));
    // One loaded instance: the scenario set through the control is what the wrapper sees.
    fake.AddPlugin("One", {1, 2, 3, 4}, "first");
    ASSERT_EQ(sdk.ZUCInitialize(0), ZUC_OK);
    EXPECT_EQ(ListAvailablePlugins(sdk).size(), 1u);
}

TEST(UnifiedCaptureWrapper, MissingEntryPointFailsWithItsNameAndLooksNoFurther)
{
    struct Case
    {
        const char* szVariant;
        const char* szMissing;
    };
    // The two variants cover a gap in the middle of the binding order and one at its very end,
    // where all the other entry points have already been bound.
    for (const Case& c :
         {Case{"without-execute", "ZUCExecute"}, Case{"without-property-long", "ZUCGetPropertyLongA"}}) {
        SCOPED_TRACE(c.szVariant);
        auto pApi = std::make_shared<ClRecordingDynamicLibrary>();
        const std::string strList = FakeUnifiedCaptureVariantFolder(c.szVariant).string();
        try {
            ClZelmorixUnifiedCaptureSDKWrapper sdk(strList.c_str(), ClZelmorixUnifiedCaptureSDKWrapper::kLibraryName,
                                                   pApi);
            // Without this line a constructor that did not throw would skip the checks in the
            // handler unnoticed.
            ADD_FAILURE() << "the wrapper was built";
        } catch (const ClExDynamicLibraryLoadFail& e) {
            EXPECT_EQ(e.GetErrorCode(), -206);
            EXPECT_NE(std::string(e.what()).find(c.szMissing), std::string::npos) << e.what();
        }
        // An assertion and not an expectation, because calling back() on an empty vector is
        // undefined.
        ASSERT_FALSE(pApi->vLookups.empty());
        EXPECT_EQ(pApi->vLookups.back(), c.szMissing);
        const auto itMissing = std::find(kEntryPoints.begin(), kEntryPoints.end(), c.szMissing);
        // The added 1 includes the failed lookup itself. ZUCExecute is ninth in the list, so
        // exactly nine lookups are expected. The missing name has to be in kEntryPoints, or the
        // iterator would step past the end.
        EXPECT_EQ(pApi->vLookups, std::vector<std::string>(kEntryPoints.begin(), itMissing + 1));
        // When a constructor throws, the object's own destructor does not run, so the library has
        // to be released by a member that was already built or by the constructor itself.
        EXPECT_EQ(pApi->nHeld, 0) << "the half-built wrapper released the library";
    }
}

TEST(UnifiedCaptureWrapper, LibraryFoundNowhereFailsWith200)
{
    const TempDir empty;
    const std::string strList = empty.Path().string();
    try {
        // The folder is empty and the name is one that no other place should hold, so the search
        // itself fails before any entry point is looked up.
        ClZelmorixUnifiedCaptureSDKWrapper sdk(strList.c_str(), "zelmorixnosuchcapturesdk.dll");
        ADD_FAILURE() << "the wrapper was built";
    } catch (const ClExDynamicLibraryLoadFail& e) {
        // Code -200 stands for a library that was not found, which keeps it apart from the -206 of
        // a library that lacks an entry point.
        EXPECT_EQ(e.GetErrorCode(), -200);
        // Looks for the name without its extension, so the check does not depend on which
        // extension the message shows.
        EXPECT_NE(std::string(e.what()).find("zelmorixnosuchcapturesdk"), std::string::npos) << e.what();
    }
}
