// The WN1 HID protocol's reply parsers: every output report is answered from the input (any
// number of input reports of any length) and the image blocks too, through the commands of a run.
#include "DeviceSessions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    STTestPlatform test = MakeTestPlatform();
    AddWn1Device(test, std::make_shared<ScriptedHid>(input));
    try {
        UseWn1(test);
    } catch (const Zqv::ClZelmorixException&) {
    }
    return 0;
}
