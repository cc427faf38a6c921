// The version call of the user-mode USB library, answering a version of its own.

#include <libusb.h>

namespace {

const libusb_version kVersion = {1, 0, 27, 11882, "", "fake"};

} // namespace

const libusb_version* LIBUSB_CALL libusb_get_version()
{
    return &kVersion;
}
