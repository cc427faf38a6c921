#pragma once

#include "foundation/Exception.h"
#include "foundation/Parameter.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// What an action threw: whether it threw, its code, its message and whether it was a ClExRange.
struct ThrownError
{
    bool thrown = false;
    std::int32_t code = 0;
    std::string message;
    bool range = false;
};

template <class Action>
ThrownError Catch(Action&& action)
{
    const auto thrown = zx_test::ThrownBy(std::forward<Action>(action));
    if (!thrown)
        return ThrownError{};
    return ThrownError{true, thrown.Code(), thrown.Message(), dynamic_cast<const ClExRange*>(thrown.Get()) != nullptr};
}

// The text FormatValue hands out, through the size protocol: ask for the size, then format.
inline std::string FormattedValue(const ClParameter& parameter, bool cached = false)
{
    std::size_t size = 0;
    const bool fitted = cached ? parameter.FormatCachedValue(nullptr, size) : parameter.FormatValue(nullptr, size);
    EXPECT_FALSE(fitted) << "a zero capacity never fits";
    std::vector<char> buffer(size);
    const bool written =
        cached ? parameter.FormatCachedValue(buffer.data(), size) : parameter.FormatValue(buffer.data(), size);
    EXPECT_TRUE(written);
    return buffer.data();
}
