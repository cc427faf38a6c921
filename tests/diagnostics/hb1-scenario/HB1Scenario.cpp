// Loaded into the real program with LD_PRELOAD: scripts two HB1 cameras into the fake unified-capture
// SDK before the program starts, so that a whole console run tests them. The program finds the same
// fake through LD_LIBRARY_PATH and shares this scenario. Each camera's information carries notes of a
// few kilobytes, so that the HB1 log document spans more than one page of a small file system.

#include <optional>
#include <string>

#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "platform/ZelmorixIds.h"

namespace {

constexpr std::uint16_t kHB1PluginProduct = 0x1001;
constexpr std::size_t kNotesBytes = 3000;

// Lives until the program exits; the fake stays loaded through it.
std::optional<ClFakeUnifiedCapture>& Scenario()
{
    static std::optional<ClFakeUnifiedCapture> scenario;
    return scenario;
}

__attribute__((constructor)) void ScriptTwoCameras()
{
    ClFakeUnifiedCapture& fake = Scenario().emplace();
    for (const char* szName : {"Face 1", "Face 2"}) {
        const unsigned nCamera = fake.AddDevice(ZUCDeviceFilter(ZELMORIX_VID, kHB1PluginProduct), szName);
        fake.SetFeatureText(nCamera, ZUC_FEAT_ID_INFO,
                            std::string("{\"name\":\"") + szName + "\",\"fw\":[2,1],\"notes\":\"" +
                                std::string(kNotesBytes, 'n') + "\"}");
        const std::string strConfiguration = "{\"exposure\":0.5,\"hdr\":true}";
        fake.SetFeature(nCamera, ZUC_FEAT_ID_INTERNAL_CONFIGURATION,
                        std::vector<std::uint8_t>(strConfiguration.begin(), strConfiguration.end()));
        fake.AddEvent(nCamera, ZUC_EVENT_FACE_RESULT);
        fake.AddImageItem(nCamera, ZUC_IMAGE_FACE, MakeBmpFile(4, 3));
    }
}

} // namespace
