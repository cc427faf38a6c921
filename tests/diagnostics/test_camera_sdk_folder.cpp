// The fake camera SDK lies in the folder the QNS1 camera test searches, below this program's
// folder; the run's probes still find the empty library beside the program by its bare name.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "diagnostics/LibraryProbes.h"
#include "foundation/FileSystem.h"
#include "sdk/CameraSDKWrapper.h"
#include "support/RecordingDynamicLibrary.h"

TEST(CameraSdkFolder, CameraTestFindsItsFolderWhileTheProbesKeepTheirLibrary)
{
    ClZelmorixCameraSDKWrapper camera;
    camera.Load();
    const auto loaded = CreateLinuxDynamicLibrary()->ModulePath(camera.GetHandle());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(
        std::filesystem::equivalent(*loaded, ExecutableFolder() / "zelmorixcamerasdk" / "libzelmorixcamerasdk.so"));

    auto pApi = std::make_shared<ClRecordingDynamicLibrary>();
    const LibraryProbeResults results = RunLibraryProbes(pApi);
    EXPECT_TRUE(std::all_of(results.begin(), results.end(), [](bool bFound) { return bFound; }));
    const std::filesystem::path stub = ExecutableFolder() / "libzelmorixcamerasdk.so";
    EXPECT_NE(std::find(pApi->vLoads.begin(), pApi->vLoads.end(), stub.string()), pApi->vLoads.end());
    EXPECT_EQ(pApi->nHeld, 0);
}
