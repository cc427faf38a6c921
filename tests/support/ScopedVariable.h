#pragma once

#include <cstdlib>
#include <optional>
#include <string>

// An environment variable set (or, without a value, removed) for the object's lifetime, then put back.
class ClScopedVariable
{
public:
    ClScopedVariable(std::string strName, const std::optional<std::string>& value) : m_strName(std::move(strName))
    {
        if (const char* szOld = std::getenv(m_strName.c_str()))
            m_Old = szOld;
        Set(value);
    }
    ~ClScopedVariable() { Set(m_Old); }
    ClScopedVariable(const ClScopedVariable&) = delete;
    ClScopedVariable& operator=(const ClScopedVariable&) = delete;

private:
    void Set(const std::optional<std::string>& value) const
    {
        if (value)
            setenv(m_strName.c_str(), value->c_str(), 1);
        else
            unsetenv(m_strName.c_str());
    }

    std::string m_strName;
    std::optional<std::string> m_Old;
};
