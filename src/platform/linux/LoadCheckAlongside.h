#pragma once

// The check's second try at a library that did not load alone: with the program's libraries loaded
// first, globally, as they are in the program (platform/LoadCheck.h).

// Loads each of the nCount files of ppFiles for good, its symbols global; one that does not load is
// passed over.
void LoadAlongside(char* const* ppFiles, int nCount);
