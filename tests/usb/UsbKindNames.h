#pragma once

#include "usb/UsbTreeNode.h"

// Short names of the node kinds for readable expected trees.
inline const char* KindName(EUSBNodeKind kind)
{
    static const char* const names[] = {"root", "hc", "roothub", "hub", "device", "port"};
    return names[kind];
}
