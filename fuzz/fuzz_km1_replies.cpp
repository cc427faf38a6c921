// The KM1 bulk protocol's reply parsers: every command the run sends is answered from the input
// (any number of IN transfers of any length), through open, identity, a frame, the EEPROM and its
// calibration block.
#include "DeviceSessions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    STTestPlatform test = MakeTestPlatform();
    AddKm1Device(test, std::make_shared<ScriptedBulk>(input));
    try {
        UseKm1(*OpenKm1(test));
    } catch (const Zqv::ClZelmorixException&) {
    }
    return 0;
}
