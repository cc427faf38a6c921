#pragma once

// Where the KM scan-API handles write their debug output (error reports, the listing's progress
// lines, the library version): one process-wide channel, the user's debug channel until someone
// sets another (the KM test base sets the run's, tests a recording one). The library trace flag
// says whether progress lines are wanted; it is set while the library's function log runs.

#include <memory>
#include <string_view>

#include "platform/DebugChannel.h"

// Replaces the process-wide channel; null returns to the user's channel. Texts being sent at that
// moment still reach the channel they started with.
void SetKMScanDebugChannel(std::shared_ptr<IDebugChannel> pChannel);
// Sends one text as it stands.
void KMScanDebugOutput(std::string_view text);

bool IsKMScanTraceOn();
void SetKMScanTrace(bool bOn);
// Sends the text followed by a line feed, only while the trace flag is set.
void KMScanTrace(std::string_view text);
