#pragma once

#include <filesystem>

// The user's home folder: HOME when it is set and not empty, else the user database's entry for the
// real user, else the current folder. Never empty, so that a folder proposed below it never lands in
// the root folder.
std::filesystem::path HomeFolder();
