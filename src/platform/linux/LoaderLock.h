#pragma once

// Which threads of this process hold the system loader's locks. A loader that does not answer is either
// busy (another thread is loading a library whose initialiser takes a while) or held for good (a thread
// left inside a load); only the holder tells the two apart. The C library keeps its locks, recursive
// mutexes that record their owner's thread id, in the loader's own data; a locked one owned by a
// thread of this process is a holder.

#include <optional>
#include <vector>

#include <sys/types.h>

// Finds the loader's data while the loader is free (its own look-ups take the lock): call once early.
void PrepareLoaderLockLook();
// The thread ids holding one of the loader's locks now (empty: none); nothing when this C library's
// locks cannot be read. Takes no lock of the loader's.
std::optional<std::vector<pid_t>> LoaderLockHolders();
