/*
 * Builds the exceptions that carry an error number together with the place of the throw, and words
 * them as text. The thrower's number is kept beside the fixed code of the base class, and a system
 * error fetches its message once its base part is built.
 */
#include "usb/ScannerException.h"

#include "foundation/ErrorCodes.h"
#include "platform/SystemError.h"

#include <cstdio>

ScannerException::ScannerException(std::int32_t errorCode, std::string message, std::string file, std::string function,
                                   std::int32_t line)
    : ClException(QRK_ERROR_DEVICE_INTERNAL, false, "Unknown", -1), m_nErrorCode(errorCode),
      m_strMessage(std::move(message)), m_strFunction(std::move(function)), m_strFile(std::move(file)), m_nLine(line)
{}

const char* ScannerException::GetMessageText() const noexcept
{
    return m_strMessage.c_str();
}

std::string ScannerException::FormatText() const
{
    std::string text;
    if (!m_strFile.empty()) {
        const auto slash = m_strFile.find_last_of('\\');
        text += slash == std::string::npos ? m_strFile : m_strFile.substr(slash + 1);
        if (m_nLine != -1)
            text += "(" + m_strFunction + ":" + std::to_string(m_nLine) + ")";
        text += " : ";
    }
    char code[16];
    std::snprintf(code, sizeof code, "%04d", m_nErrorCode);
    return text + "ERROR #" + code + ": " + m_strMessage;
}

ScannerSystemError::ScannerSystemError(std::int32_t errorCode, std::string file, std::string function,
                                       std::int32_t line)
    : ScannerException(errorCode, {}, std::move(file), std::move(function), line)
{
    LoadSystemMessage();
}

// A negative code is not looked up and gets the fallback text.
void ScannerSystemError::LoadSystemMessage()
{
    const std::string text = GetCode() < 0 ? std::string{} : SystemErrorText(static_cast<std::uint32_t>(GetCode()));
    // System message texts end with a line break, as the message table words them.
    SetMessage(text.empty() ? "[SYSTEM ERROR MESSAGE NOT AVAILABLE]" : text + "\n");
}

OperationAborted::OperationAborted(std::string message, std::string file, std::string function, std::int32_t line)
    : ScannerException(WinError::kOperationAborted, std::move(message), std::move(file), std::move(function), line)
{}
