#pragma once

#include "foundation/Exception.h"
#include "foundation/ProcessorBase.h"

#include <memory>
#include <new>

namespace zx::imaging {

// A default-constructed processor for New(); running out of memory throws ClExBadAlloc.
template <class T>
std::unique_ptr<ClProcessorBase> NewProcessor()
{
    try {
        return std::make_unique<T>();
    } catch (const std::bad_alloc&) {
        throw ClExBadAlloc();
    }
}

} // namespace zx::imaging
