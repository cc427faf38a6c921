#pragma once

#include "foundation/BadAlloc.h"
#include "foundation/ProcessorBase.h"

#include <memory>

namespace zx::imaging {

// A default-constructed processor for New(); running out of memory throws ClExBadAlloc.
template <class T>
std::unique_ptr<ClProcessorBase> NewProcessor()
{
    return TranslateBadAlloc([] { return std::make_unique<T>(); });
}

} // namespace zx::imaging
