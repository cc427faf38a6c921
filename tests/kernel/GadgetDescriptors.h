#pragma once

// The descriptor and string blocks a FunctionFS function writes to its ep0 before the gadget is
// bound, and the HID class descriptors the WN1 answers on ep0.

#include <cstdint>
#include <vector>

struct FfsEndpoint
{
    std::uint8_t address = 0; // as the host sees it (the blocks ask for virtual addresses)
    std::uint8_t type = 2;    // 2 bulk, 3 interrupt
    std::uint16_t fullSpeedPacket = 64;
    std::uint16_t highSpeedPacket = 512;
    std::uint8_t fullSpeedInterval = 0;
    std::uint8_t highSpeedInterval = 0;
};

// Interface 0, alternate setting 0, without a string.
struct FfsInterfaceLayout
{
    std::uint8_t interfaceClass = 0xFF;
    std::uint8_t interfaceSubClass = 0;
    std::uint8_t interfaceProtocol = 0;
    std::vector<std::uint8_t> classDescriptor; // between the interface and its endpoints; may be empty
    std::vector<FfsEndpoint> endpoints;
    // Endpoints of a second interface (number 1, same class) written before interface 0. The
    // kernel hands out a controller's endpoints in descriptor order and FunctionFS enables a
    // function only when every address it declares is the one it was given, so these take the
    // endpoints that come before the ones interface 0 must have.
    std::vector<FfsEndpoint> reservedEndpoints;
};

// The block for full and high speed. The endpoints keep their addresses on the bus (virtual
// addresses): the KM1 driver talks to 0x82 and 0x01 whatever the controller's numbering.
std::vector<std::uint8_t> FunctionFsDescriptors(const FfsInterfaceLayout& layout);
// No strings: the interface names none.
std::vector<std::uint8_t> FunctionFsStrings();

// A vendor-defined HID collection of one 64-byte input and one 64-byte output report, without
// report ids: on the bus a report is its 64 data bytes.
std::vector<std::uint8_t> Wn1ReportDescriptor();
// The HID class descriptor naming that report descriptor.
std::vector<std::uint8_t> Wn1HidDescriptor();

FfsInterfaceLayout Wn1InterfaceLayout();
FfsInterfaceLayout Km1InterfaceLayout();
