#pragma once

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace image_test {

// Runs the call and returns the ClException it throws, failing the test when it throws none.
template <typename Call>
ClException CatchClException(Call&& call)
{
    const auto thrown = zx_test::ThrownBy(std::forward<Call>(call));
    if (thrown)
        return *thrown;
    ADD_FAILURE() << "no ClException thrown";
    return ClException(0, false);
}

// The message of a ClException built from a text: the table text of the code, a line break, the text.
inline std::string ErrorMessage(std::int32_t code, const char* text)
{
    return std::string(GetErrorText(code)) + "\n" + text;
}

} // namespace image_test
