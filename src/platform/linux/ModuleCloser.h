#pragma once

#include <dlfcn.h>

#include <memory>

// Closes a handle from dlopen when its owner goes.
struct ClModuleCloser
{
    void operator()(void* hModule) const { dlclose(hModule); }
};
using ModulePtr = std::unique_ptr<void, ClModuleCloser>;
