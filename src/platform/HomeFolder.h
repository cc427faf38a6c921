#pragma once

#include <filesystem>

// The user's home folder: HOME when it is set and not empty, else the user database's entry for the
// real user, else the current folder. Never empty, so that a folder proposed below it never lands in
// the root folder.
std::filesystem::path HomeFolder();

// A path as a user types it, with a leading "~" or "~/" read as the home folder, as a shell reads it.
// "~user" and a "~" anywhere else are left as they are.
std::filesystem::path ExpandHomeFolder(const std::filesystem::path& typed);
