// The older scanner library's exceptions: codes, messages and the formatted one-line text.

#include "usb/ScannerException.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the numbers and texts that the scanner exceptions give their callers: the general code,
// -62 for the types checked, stays apart from the specific one, and FormatText joins place, code
// and message.
TEST(ScannerException, BaseCodeIsDeviceInternalWhateverTheErrorCode)
{
    const ScannerException e(5, "denied", "C:\\src\\usb\\Interface.cpp", "USBInterfaceWinUSB::Open", 42);
    EXPECT_EQ(e.GetErrorCode(), -62);
    EXPECT_EQ(e.GetCode(), 5);
    EXPECT_STREQ(e.what(), "denied");
    EXPECT_EQ(e.GetFunction(), "USBInterfaceWinUSB::Open");
    EXPECT_EQ(e.GetLine(), 42);

    // Handlers written for the base class must still get the message when the derived exception is
    // thrown.
    try {
        throw e;
    } catch (const ClException& caught) {
        EXPECT_STREQ(caught.what(), "denied");
    }
}

TEST(ScannerException, FormatText)
{
    struct Case
    {
        std::string file;
        std::int32_t line;
        std::int32_t code;
        std::string expected;
    };
    const Case cases[] = {
        {"C:\\src\\usb\\Interface.cpp", 42, 5, "Interface.cpp(Open:42) : ERROR #0005: msg"},
        {"Interface.cpp", 42, 5, "Interface.cpp(Open:42) : ERROR #0005: msg"},
        {"C:\\src\\Interface.cpp", -1, 5, "Interface.cpp : ERROR #0005: msg"},
        {"", 42, 5, "ERROR #0005: msg"},
        {"", -1, 123456, "ERROR #123456: msg"},
    };
    for (const auto& c : cases) {
        const ScannerException e(c.code, "msg", c.file, "Open", c.line);
        EXPECT_EQ(e.FormatText(), c.expected);
    }
}

TEST(ScannerException, SystemErrorAndAbortedMessages)
{
    const ScannerSystemError known(2, "", "Open", 1);
    const std::string text = known.what();
    // The wording belongs to the system, so just its presence and final line break are checked.
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, "[SYSTEM ERROR MESSAGE NOT AVAILABLE]");
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(known.GetErrorCode(), -62);

    const ScannerSystemError unknown(987654, "", "Open", 1);
    EXPECT_STREQ(unknown.what(), "[SYSTEM ERROR MESSAGE NOT AVAILABLE]");

    // The constructor takes no code; 995 is built in.
    const OperationAborted aborted("transfer stopped", "", "Read", -1);
    EXPECT_EQ(aborted.GetCode(), 995);
    EXPECT_EQ(aborted.FormatText(), "ERROR #0995: transfer stopped");
}

} // namespace
