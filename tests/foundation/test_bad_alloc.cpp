/*
 * Checks the wrapper that runs a callable and turns a standard allocation failure into the
 * program's own exception. A result comes back to the caller, and exceptions of other kinds pass
 * through with their type, code and text intact.
 */
#include "foundation/BadAlloc.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace {

TEST(TranslateBadAlloc, FailedAllocationLeavesAsTheProgramsOutOfMemoryException)
{
    // std::bad_array_new_length is the bad_alloc a negative array size raises.
    const auto failures = {+[] { throw std::bad_alloc(); }, +[] { throw std::bad_array_new_length(); }};
    // The derived exception must be translated as well as its base, with the same code and text.
    for (const auto failure : failures) {
        try {
            TranslateBadAlloc(failure);
            ADD_FAILURE() << "no exception";
        } catch (const ClExBadAlloc& e) {
            EXPECT_EQ(e.GetErrorCode(), -102);
            EXPECT_STREQ(e.what(),
                         "Memory allocation failed or given memory-block too small.\nMemory allocation failed");
            EXPECT_STREQ(e.GetSourceFile(), "Unknown");
            EXPECT_EQ(e.GetSourceLine(), -1);
            EXPECT_FALSE(e.OwnsMessage());
        } catch (const std::bad_alloc&) {
            ADD_FAILURE() << "the standard exception got out";
        }
    }
}

TEST(TranslateBadAlloc, ReturnsWhatTheCallReturns)
{
    // A unique_ptr cannot be copied, so the result has to be moved out through the wrapper.
    const std::unique_ptr<int> value = TranslateBadAlloc([] { return std::make_unique<int>(7); });
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 7);
    int calls = 0;
    // A callable without a result must work too, and it runs exactly once.
    TranslateBadAlloc([&] { ++calls; });
    EXPECT_EQ(calls, 1);
}

TEST(TranslateBadAlloc, OtherExceptionsPassUnchanged)
{
    try {
        TranslateBadAlloc([] { throw ClException("own text", -44, false); });
        ADD_FAILURE() << "no exception";
    } catch (const ClExBadAlloc&) {
        // This handler stands before the one for ClException so that a translated exception is
        // told apart from the one thrown.
        ADD_FAILURE() << "translated";
    } catch (const ClException& e) {
        EXPECT_EQ(e.GetErrorCode(), -44);
        EXPECT_TRUE(std::string(e.what()).ends_with("\nown text")) << e.what();
    }
    EXPECT_THROW(TranslateBadAlloc([] { throw std::length_error("long"); }), std::length_error);
}

} // namespace
