#pragma once

// The HB1 face camera through the unified-capture SDK: a member of the plug-in family that registers
// its callback when it opens a camera, captures in face mode after reading the camera's internal
// configuration, hands no image back, and records the cameras, their information and their internal
// configuration in a borrowed JSON log document.

#include "sdk/ScannerDiagnosticPlugin.h"

class ClJSONLogger;

// Takes one SDK event into the state: every error item of an error event is recorded, the last one
// winning, and the capture goes on; the face result takes its image and ends the capture. Nothing is
// thrown.
void StoreHB1CaptureEvent(STCaptureState& state, std::int32_t nEventId, const STEventItem* pItems,
                          std::uint64_t nItemCount) noexcept;
void OnHB1CaptureEvent(void* pFirst, std::int32_t nEventId, const STEventItem* pItems, std::uint64_t nItemCount,
                       void* pUserData);

extern const STPluginFamily kHB1PluginFamily;

class ClScannerDiagnosticHB1Plugin final : public ClScannerDiagnosticPlugin
{
public:
    ClScannerDiagnosticHB1Plugin(ClDiagLogger* pLogger, const ClRunFolder& outputFolder,
                                 STPluginTestContext context = {});

    static const STPluginFamily& Family() { return kHB1PluginFamily; }

    // Borrowed; null skips every log-document step.
    void SetJsonLogger(ClJSONLogger* pJsonLogger) { m_pJsonLogger = pJsonLogger; }

    void Enumerate() override;
    // Each camera starts with a fresh capture state, so that it is really captured.
    std::string Open(unsigned nIndex) override;
    void ReadVersions() override;
    void Capture(ClBitmap& bitmap) override;

private:
    void DumpInternalConfiguration();

    ClJSONLogger* m_pJsonLogger = nullptr;
};
