#pragma once

// Where the components section saw a copy of a library the loader did not load, so that the text naming
// it can say which folder to add to the loader's path.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "devicetest/LibraryNotLoaded.h"

// A library named as not loaded: not found on the loader's path, or with the loader's cause.
struct STUnloaded
{
    std::string strLibrary;
    std::optional<std::string> cause;
    // It was found, but a call into it, or its load, never returned (or its check crashed): the cause names
    // that.
    bool bCallHung = false;

    bool operator==(const STUnloaded&) const = default;
};

STUnloaded Unloaded(const STLibraryNotLoaded& library);

// "; a copy of X is in F: add that folder ...": each library, or the library its cause says the loader
// could not find, with where its copies lie, so that no folder is taken for holding one it lacks. Empty
// when no copy was seen.
std::string CopiesText(const std::vector<STUnloaded>& vLibraries, const std::vector<std::filesystem::path>& vFiles);
