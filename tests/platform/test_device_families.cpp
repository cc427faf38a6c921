#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "platform/DeviceFamilies.h"

namespace {

using IdSet = std::set<std::pair<std::uint16_t, std::uint16_t>>;

// The KM scanner driver offers the KM1 (both generations, the sensor maker's id included), KM2 and KM10
// devices; nothing else has an interface class of its own.
TEST(DeviceFamilies, KmScannerInterfaceClassListsTheKmFamiliesIds)
{
    const UsbInterfaceClassTable classes = GetFamilyInterfaceClasses();
    ASSERT_EQ(classes.size(), 1u);
    const auto it = classes.find(kGuidDevInterfaceKmScanner);
    ASSERT_NE(it, classes.end());
    const IdSet listed(it->second.begin(), it->second.end());
    EXPECT_EQ(listed.size(), it->second.size());
    const IdSet expected = {{ZELMORIX_VID, 0x0012},
                            {ZELMORIX_VID, 0x0013},
                            {ZELMORIX_VID, 0x0026},
                            {ZELMORIX_VID, 0x0027},
                            {0x1491, 0x9860}};
    EXPECT_EQ(listed, expected);
}

} // namespace
