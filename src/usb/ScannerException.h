#pragma once

// Failures of the older scanner library: a Windows error number, a message and where it was thrown.
// The ClException part always carries -62 so that every catcher of ClException handles them alike.

#include "foundation/Exception.h"

#include <cstdint>
#include <string>

class ScannerException : public ClException
{
public:
    ScannerException(std::int32_t errorCode, std::string message, std::string file, std::string function,
                     std::int32_t line);

    const char* GetMessageText() const noexcept override;

    virtual std::int32_t GetCode() const { return m_nErrorCode; }
    virtual const std::string& GetMessage() const { return m_strMessage; }
    virtual const std::string& GetFile() const { return m_strFile; }
    virtual const std::string& GetFunction() const { return m_strFunction; }
    virtual std::int32_t GetLine() const { return m_nLine; }
    // "<file name>(<function>:<line>) : ERROR #0005: <message>"; file and line parts only when set.
    virtual std::string FormatText() const;

protected:
    void SetMessage(std::string message) { m_strMessage = std::move(message); }

private:
    std::int32_t m_nErrorCode;
    std::string m_strMessage;
    std::string m_strFunction;
    std::string m_strFile;
    std::int32_t m_nLine;
};

// The message is the system's text for the error code.
class ScannerSystemError : public ScannerException
{
public:
    ScannerSystemError(std::int32_t errorCode, std::string file, std::string function, std::int32_t line);

    virtual void LoadSystemMessage();
};

// An aborted transfer (error code 995).
class OperationAborted : public ScannerException
{
public:
    OperationAborted(std::string message, std::string file, std::string function, std::int32_t line);
};
