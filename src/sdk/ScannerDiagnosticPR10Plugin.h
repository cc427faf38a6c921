#pragma once

// The PR10 scanner through its unified-capture plug-in: a member of the plug-in family whose capture
// first asks the scanner for its features, switches on internal data and finger liveness where the
// scanner has them, and saves the raw image the scanner may deliver beside the captured one.

#include <string>
#include <string_view>

#include "sdk/ScannerDiagnosticPlugin.h"

class ISystemFacts;

// The capture state of the PR10 test: the family's, and the raw image.
struct STPR10CaptureState : STCaptureState
{
    ClBitmap m_oRawBitmap;
    bool m_bHasRaw = false;

    // Not done, no error, no images. Only while no capture of the registered handle runs.
    void Reset();
};

// Takes one SDK event into the state: an error event as in the family; the finger result takes
// every image item, the captured image (type 2) and the raw image (0x10000002), a later item of a
// type replacing an earlier one. Nothing is thrown.
void StorePR10CaptureEvent(STPR10CaptureState& state, std::int32_t nEventId, const STEventItem* pItems,
                           std::uint64_t nItemCount) noexcept;
void OnPR10CaptureEvent(void* pFirst, std::int32_t nEventId, const STEventItem* pItems, std::uint64_t nItemCount,
                        void* pUserData);

extern const STPluginFamily kPR10PluginFamily;

// The setting that holds the SDK's development-mode access code, and the code it has when unset.
inline constexpr const char* kDevAccessCodeVariable = "ZELMORIX_DEV_ACCESS_CODE";
inline constexpr std::string_view kDefaultDevAccessCode = "XYLOPHON_SVC_GATE";
// The access code of the setting, or the default when it is not set.
std::string DevAccessCode(const ISystemFacts& facts);

class ClScannerDiagnosticPR10Plugin final : public ClScannerDiagnosticPlugin
{
public:
    // strAccessCode is the development-mode access code the internal-data step sends.
    ClScannerDiagnosticPR10Plugin(ClDiagLogger* pLogger, const ClRunFolder& outputFolder,
                                  STPluginTestContext context = {},
                                  std::string strAccessCode = std::string(kDefaultDevAccessCode));

    static const STPluginFamily& Family() { return kPR10PluginFamily; }

    void Capture(ClBitmap& bitmap) override;

    // Notes which of the features the capture uses the scanner lists. A flag once set stays set for
    // the later devices of the test.
    void QuerySupportedFeatures();
    // Switches internal data on and sends the development-mode command.
    void EnableInternalData();

private:
    void SaveRawImage();

    std::string m_strAccessCode;
    bool m_bHasLiveness = false;
    bool m_bHasInternalData = false;
    bool m_bHasInternalConfiguration = false;
    // Owned by the base, which frees it only after the SDK is closed and released.
    STPR10CaptureState& m_rPR10Capture;
};
