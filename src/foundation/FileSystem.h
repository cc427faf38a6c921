#pragma once

// Path helpers and the folder-list search the library loader uses.

#include <cstddef>
#include <filesystem>

// The longest path, terminator included, that the path buffers of this library hold.
inline constexpr std::size_t kMaxPathBytes = 4096;

// Copies szSource to szDestination with every foreign separator ('\\') turned into this
// system's ('/'), so paths written in either form open here. szSource and szDestination may be
// the same buffer. Returns 0, or, when szDestination is null or smaller than the source's
// length + 1, that size and writes nothing. A null source throws ClExZelmorix -37.
std::size_t NormalizePath(const char* szSource, char* szDestination, std::size_t nDestinationSize);

// Writes the part of szPath after its last '\\' or '/' (the whole path when it has neither).
// Null arguments throw ClExZelmorix -23, a destination too small for the name and its
// terminator throws ClExZelmorix -21.
void ExtractFileName(const char* szPath, char* szDestination, std::size_t nDestinationSize);

// Searches the ';'-separated folders of szFolderList, in order, for the file szFileName
// (szExtension, when given, is appended to a name without one). Relative folders are taken
// from the executable's folder, never the current one. Returns 0 when no folder holds the
// file; otherwise the UTF-8 length of the full path found, which is copied with its terminator
// into szResult only when it fits nResultSize (a result >= nResultSize means it did not).
std::size_t SearchFileInPath(const char* szFolderList, const char* szFileName, const char* szExtension,
                             std::size_t nResultSize, char* szResult);
// The same with relative folders taken from baseFolder.
std::size_t SearchFileInPath(const std::filesystem::path& baseFolder, const char* szFolderList, const char* szFileName,
                             const char* szExtension, std::size_t nResultSize, char* szResult);

// The folder of the running executable (empty when it cannot be read).
std::filesystem::path ExecutableFolder();
