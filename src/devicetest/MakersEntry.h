#pragma once

// An exception that leaves a maker's entry point (an SDK written in C++ that lets one escape its C entry
// point, an initialiser that throws through the system loader) belongs to the library, not to the
// program: it is caught right where the maker's code returns, so that nothing the program throws itself
// around the call is taken for it, and carried to the library's thread as ClExMakersException, which ends
// the call as a give-up (ClLibraryThread).

#include <cxxabi.h>

#include <exception>
#include <string>
#include <utility>

class ClExMakersException : public std::exception
{
public:
    // From the exception being handled: "an exception" with its what() for a std::exception, else "an
    // exception of unknown type" without a text.
    static ClExMakersException Current();

    // "an exception", "an exception of unknown type".
    const std::string& GetKind() const { return m_strKind; }
    // What the exception said ("the library's own error"); may be empty.
    const std::string& GetWhat() const { return m_strWhat; }
    const char* what() const noexcept override { return m_strWhat.c_str(); }

private:
    ClExMakersException(std::string strKind, std::string strWhat)
        : m_strKind(std::move(strKind)), m_strWhat(std::move(strWhat))
    {}

    std::string m_strKind;
    std::string m_strWhat;
};

// fn(), whose exceptions are the maker's code's: any of them leaves as ClExMakersException. A thread's
// forced unwind (cancellation, pthread_exit) goes on as it is.
template <class TFn>
decltype(auto) InMakersCode(TFn&& fn)
{
    try {
        return std::forward<TFn>(fn)();
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        throw ClExMakersException::Current();
    }
}

// A maker's entry point as a call sees it: called as the pointer is, its exceptions taken as the maker's.
template <class TFunction>
class TMakersEntry
{
public:
    explicit TMakersEntry(TFunction* pfnEntry) : m_pfnEntry(pfnEntry) {}

    template <class... TArgs>
    decltype(auto) operator()(TArgs&&... args) const
    {
        return InMakersCode([&]() -> decltype(auto) { return m_pfnEntry(std::forward<TArgs>(args)...); });
    }

private:
    TFunction* m_pfnEntry;
};

template <class TFunction>
TMakersEntry<TFunction> MakersEntry(TFunction* pfnEntry)
{
    return TMakersEntry<TFunction>(pfnEntry);
}
