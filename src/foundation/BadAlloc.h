#pragma once

#include "foundation/Exception.h"

#include <new>
#include <utility>

// Runs `call` and returns what it returns; memory that cannot be had leaves as ClExBadAlloc, the
// program's own out-of-memory exception, which needs no allocation of its own to be thrown.
template <class Call>
decltype(auto) TranslateBadAlloc(Call&& call)
{
    try {
        return std::forward<Call>(call)();
    } catch (const std::bad_alloc&) {
        throw ClExBadAlloc();
    }
}
