/*
 * Checks how the fixed and the growing array template manage their buffers through allocation,
 * growth, clearing, removal and failure. The fixed array has one size, set by Allocate, while the
 * growing one keeps a used count beside its capacity, so its tests change the array and then
 * compare the two. The failure tests ask for element counts whose byte size cannot be expressed
 * and then look at the state left behind: a failed Allocate empties the array, a failed Grow
 * leaves it as it was. Every test builds its own arrays and shares nothing with the others.
 */
#include "foundation/Array.h"
#include "foundation/Vector.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

namespace {

TEST(ArrayStatic, AllocateReplacesTheBufferAndZeroLeavesNone)
{
    TpArrayStatic<int> array(4);
    EXPECT_EQ(array.GetSize(), 4);
    ASSERT_NE(array.GetData(), nullptr);
    array[3] = 42;
    EXPECT_EQ(array[3], 42);

    array.Allocate(2);
    EXPECT_EQ(array.GetSize(), 2);
    array.Allocate(0);
    EXPECT_EQ(array.GetSize(), 0);
    EXPECT_EQ(array.GetData(), nullptr);
}

TEST(ArrayStatic, ClassElementsAreConstructedAndFreed)
{
    TpArrayStatic<std::string> array(3);
    EXPECT_EQ(array[2], "");
    array[0] = std::string(100, 'x'); // leak checkers see a missed destruction
    array.Free();
    EXPECT_EQ(array.GetSize(), 0);
    EXPECT_EQ(array.GetData(), nullptr);
}

TEST(ArrayStatic, ArrayElementsAreSupported)
{
    TpArrayStatic<short[4][4]> tables(2);
    // The element type is a whole 4 x 4 block, so this is the last short of the last block, number
    // 31 counted from 0.
    tables[1][3][3] = -7;
    EXPECT_EQ(tables[1][3][3], -7);
    EXPECT_EQ(tables.GetSize(), 2);
}

TEST(ArrayStatic, OverflowingSizeThrowsBadAllocAndLeavesItEmpty)
{
    // Starting with five live elements shows that a failed Allocate gives up the old buffer too.
    TpArrayStatic<double> array(5);
    try {
        array.Allocate(std::numeric_limits<std::size_t>::max());
        FAIL() << "no exception";
    } catch (const ClExBadAlloc& e) {
        EXPECT_EQ(e.GetErrorCode(), -102);
    }
    EXPECT_EQ(array.GetSize(), 0);
    EXPECT_EQ(array.GetData(), nullptr);
}

TEST(ArrayDynamic, GrowsByTheStepAndKeepsTheValues)
{
    // The second template argument is the growth step: ten values fill the first 10 slots, and the
    // eleventh Add takes the capacity to 20.
    TpArrayDynamic<int, 10> array;
    EXPECT_EQ(array.GetSize(), 0);
    EXPECT_EQ(array.GetCapacity(), 0u);
    for (int i = 0; i < 10; ++i) {
        array.Add(i * 3);
    }
    EXPECT_EQ(array.GetCapacity(), 10u);
    EXPECT_EQ(array.GetCount(), 10u);
    array.Add(99);
    EXPECT_EQ(array.GetCapacity(), 20u);
    EXPECT_EQ(array.GetSize(), 11);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(array[static_cast<std::size_t>(i)], i * 3);
    }
    EXPECT_EQ(array[10], 99);
}

TEST(ArrayDynamic, ClearKeepsTheBufferForRefilling)
{
    TpArrayDynamic<int, 10> array;
    // 17 values need two steps, 10 and then 20, which leaves three slots unused.
    for (int i = 0; i < 17; ++i) {
        array.Add(i);
    }
    ASSERT_EQ(array.GetCapacity(), 20u);
    ASSERT_EQ(array.GetCount(), 17u);
    array.Clear();
    EXPECT_EQ(array.GetCount(), 0u);
    EXPECT_EQ(array.GetCapacity(), 20u);
    // Taken after Clear and before Add, so that an equal address below proves the buffer was
    // reused.
    const int* buffer = array.GetData();
    array.Add(5);
    EXPECT_EQ(array.GetData(), buffer); // no new allocation
    EXPECT_EQ(array[0], 5);
    EXPECT_EQ(array[1], 1); // old values stay behind the count
}

TEST(ArrayDynamic, AllocateSetsTheCount)
{
    TpArrayDynamic<int, 10> array;
    array.Add(1);
    array.Allocate(4);
    EXPECT_EQ(array.GetSize(), 4);
    // Allocate takes the exact number and does not round it up to the step of 10.
    EXPECT_EQ(array.GetCapacity(), 4u);
    array.Allocate(0);
    EXPECT_EQ(array.GetSize(), 0);
    EXPECT_EQ(array.GetData(), nullptr);
    array.Add(8); // grows again from nothing
    EXPECT_EQ(array.GetCapacity(), 10u);
    EXPECT_EQ(array[0], 8);
}

TEST(ArrayDynamic, FailedAllocateLeavesItEmptyWithCountZero)
{
    TpArrayDynamic<int, 10> array;
    array.Add(1);
    EXPECT_THROW(array.Allocate(std::numeric_limits<std::size_t>::max()), ClExBadAlloc);
    EXPECT_EQ(array.GetSize(), 0);
    EXPECT_EQ(array.GetCapacity(), 0u);
}

struct RemoveCase
{
    // Position to remove from the values 5, 6 and 7.
    std::size_t index;
    std::vector<int> remaining;
};

// Lets a failing case print its index instead of a dump of the record.
void PrintTo(const RemoveCase& c, std::ostream* os)
{
    *os << c.index;
}

class ArrayRemove : public ::testing::TestWithParam<RemoveCase>
{};

TEST_P(ArrayRemove, ShiftsTheLaterElementsDown)
{
    TpArrayDynamic<int, 10> array;
    for (const int value : {5, 6, 7}) {
        array.Add(value);
    }
    // The returned index is where the next element now sits; after removing the last one, 2, it
    // equals the new count.
    EXPECT_EQ(array.RemoveAt(GetParam().index), GetParam().index);
    std::vector<int> left;
    for (std::size_t i = 0; i < array.GetCount(); ++i) {
        left.push_back(array[i]);
    }
    EXPECT_EQ(left, GetParam().remaining);
}

INSTANTIATE_TEST_SUITE_P(Positions, ArrayRemove,
                         ::testing::Values(RemoveCase{0, {6, 7}}, RemoveCase{1, {5, 7}}, RemoveCase{2, {5, 6}}));

TEST(ArrayDynamic, GrowKeepsCountAndValues)
{
    TpArrayDynamic<ClVector, 10> points;
    points.Add(ClVector{1.5, -2.0});
    // Grow adds to the capacity, 10 + 5 = 15, and leaves the count at 1, so index 14 below is
    // spare storage.
    points.Grow(5);
    EXPECT_EQ(points.GetCapacity(), 15u);
    EXPECT_EQ(points.GetCount(), 1u);
    EXPECT_EQ(points[0].x, 1.5);
    EXPECT_EQ(points[0].y, -2.0);
    // The grown storage is zeroed.
    EXPECT_EQ(points[14].x, 0.0);
    EXPECT_EQ(points[14].y, 0.0);

    TpArrayDynamic<int, 3> empty;
    // Growing by zero must not fall back to the step of 3.
    empty.Grow(0);
    EXPECT_EQ(empty.GetCapacity(), 0u);
    EXPECT_EQ(empty.GetData(), nullptr);
}

TEST(ArrayDynamic, HostileGrowthFailsAndKeepsTheArray)
{
    TpArrayDynamic<int, 10> array;
    array.Add(4);
    // The first request wraps when added to the capacity, 10 + max giving 9; the second does not
    // wrap as a count, but does once multiplied by the element size. Both need their own check.
    EXPECT_THROW(array.Grow(std::numeric_limits<std::size_t>::max()), ClExBadAlloc);
    EXPECT_THROW(array.Grow(std::numeric_limits<std::size_t>::max() / 2), ClExBadAlloc);
    EXPECT_EQ(array.GetCapacity(), 10u);
    EXPECT_EQ(array.GetCount(), 1u);
    EXPECT_EQ(array[0], 4);
}

TEST(ArrayDynamic, ClassElementsSurviveGrowth)
{
    TpArrayDynamic<std::string, 2> names;
    for (const char* name : {"alpha", "beta", "gamma", "delta", "epsilon"}) {
        names.Add(name);
    }
    // Five names at a step of 2 move the strings through capacities 2, 4 and 6.
    EXPECT_EQ(names.GetCapacity(), 6u);
    EXPECT_EQ(names[0], "alpha");
    EXPECT_EQ(names[4], "epsilon");
}

TEST(ArrayDynamic, WorksThroughTheStaticInterface)
{
    TpArrayDynamic<int, 4> dynamic;
    TpArrayStatic<int>& base = dynamic;
    // Called through the base, this must still set the count of the growing array. Capacity then
    // runs 3, 7, 11 while the five Adds bring the count to 8.
    base.Allocate(3);
    EXPECT_EQ(dynamic.GetCount(), 3u);
    for (int i = 0; i < 5; ++i) {
        dynamic.Add(i);
    }
    EXPECT_EQ(base.GetSize(), 8); // the used count, not the capacity
    base.Clear();
    EXPECT_EQ(base.GetSize(), 0);
    EXPECT_EQ(dynamic.GetCapacity(), 11u);
}

} // namespace
