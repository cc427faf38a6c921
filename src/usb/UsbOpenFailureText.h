#pragma once

// The text an open failure adds to the USB layers' messages when the system refused the device
// node, so that the user learns which node and where the fix is described.

#include "platform/UsbDeviceIo.h"

#include <string>

// ": <node>: Permission denied (see README, USB device access)" for a refused node, else empty.
std::string AccessDeniedSuffix(const UsbOpenFailure& failure);
