#include "platform/linux/LoadCheckAlongside.h"

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

#include "platform/LoadCheck.h"

std::vector<std::string> LoadedLibraryFiles()
{
    std::vector<std::string> vFiles;
    dl_iterate_phdr(
        [](dl_phdr_info* pInfo, std::size_t, void* pData) {
            // The program itself has no name here, the kernel's vDSO no file.
            if (pInfo->dlpi_name != nullptr && pInfo->dlpi_name[0] == '/')
                static_cast<std::vector<std::string>*>(pData)->emplace_back(pInfo->dlpi_name);
            return 0;
        },
        &vFiles);
    return vFiles;
}

void LoadAlongside(char* const* ppFiles, int nCount)
{
    // Bound as the program binds them, lazily unless linked otherwise; kept until the process ends.
    for (int n = 0; n < nCount; ++n)
        dlopen(ppFiles[n], RTLD_LAZY | RTLD_GLOBAL);
}
