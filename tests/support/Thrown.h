#pragma once

#include "foundation/Exception.h"

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace zx_test {

// What a call threw: the exception of kind E it let out, or nothing when it returned. Exceptions
// of other kinds pass through to the test. The thrown object itself is kept (its dynamic type
// included) for as long as this value lives.
template <class E = ClException>
class TpThrown
{
public:
    template <class Call>
    explicit TpThrown(Call&& call)
    {
        try {
            std::forward<Call>(call)();
        } catch (const E& e) {
            // The held exception_ptr keeps the very object the handler refers to alive.
            m_held = std::current_exception();
            m_pException = &e;
        }
    }

    explicit operator bool() const noexcept { return m_pException != nullptr; }
    const E* Get() const noexcept { return m_pException; }
    const E* operator->() const noexcept { return m_pException; }
    const E& operator*() const noexcept { return *m_pException; }

    // 0 when the call returned.
    std::int32_t Code() const noexcept { return m_pException == nullptr ? 0 : m_pException->GetErrorCode(); }
    // The whole message, every line; empty when the call returned.
    std::string Message() const { return m_pException == nullptr ? std::string() : m_pException->GetMessageText(); }

private:
    std::exception_ptr m_held;
    const E* m_pException = nullptr;
};

template <class E = ClException, class Call>
TpThrown<E> ThrownBy(Call&& call)
{
    return TpThrown<E>(std::forward<Call>(call));
}

} // namespace zx_test
