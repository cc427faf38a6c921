#pragma once

// Opens and closes a region of functions compiled for the named instruction sets, with the one
// pragma form each compiler accepts; runtime dispatch decides whether the region's code is called.
// These are macros because a pragma cannot come from a function.
#define ZX_TARGET_REGION_TEXT(x) #x
#if defined(__clang__)
#define ZX_TARGET_REGION_BEGIN(isa)                                                                                    \
    _Pragma(ZX_TARGET_REGION_TEXT(clang attribute push(__attribute__((target(isa))), apply_to = function)))
#define ZX_TARGET_REGION_END() _Pragma("clang attribute pop")
#else
#define ZX_TARGET_REGION_BEGIN(isa) _Pragma("GCC push_options") _Pragma(ZX_TARGET_REGION_TEXT(GCC target(isa)))
#define ZX_TARGET_REGION_END() _Pragma("GCC pop_options")
#endif
