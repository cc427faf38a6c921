/*
 * Names the refused node only when access was denied and the node is known.
 */
#include "usb/UsbOpenFailureText.h"

std::string AccessDeniedSuffix(const UsbOpenFailure& failure)
{
    if (failure.error != WinError::kAccessDenied || failure.node.empty())
        return {};
    return ": " + failure.node + ": Permission denied (see README, USB device access)";
}
