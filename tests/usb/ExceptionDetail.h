#pragma once

#include "foundation/Exception.h"

#include <string>

// The thrower's own text of a ClException: its message after the table text of the code.
inline std::string ExceptionDetail(const ClException& exception)
{
    const std::string message = exception.GetMessageText();
    const auto newline = message.find('\n');
    return newline == std::string::npos ? std::string() : message.substr(newline + 1);
}
