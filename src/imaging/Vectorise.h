#pragma once

// Marks a plain loop function that GCC vectorises only under its full cost model (-O3). Clang
// knows no per-function optimisation level and runs its loop vectoriser from -O2 on anyway.
#if defined(__clang__)
#define ZX_VECTORISE
#else
#define ZX_VECTORISE __attribute__((optimize("O3")))
#endif
