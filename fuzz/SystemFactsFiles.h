#pragma once

#include <sys/utsname.h>

#include <string>
#include <vector>

// The files the system-fact readers take below their root, in the order the fuzz input's pieces
// fill them; the module lists sit in the running kernel's folder.
inline std::vector<std::string> SystemFactsFiles()
{
    utsname names{};
    uname(&names);
    const std::string modules = std::string("lib/modules/") + names.release + "/";
    return {"etc/os-release",
            "proc/meminfo",
            "var/lib/dpkg/status",
            "proc/modules",
            modules + "modules.dep",
            modules + "modules.builtin",
            "proc/stat",
            "proc/self/cgroup",
            "sys/devices/system/cpu/online",
            "etc/timezone",
            "sys/class/dmi/id/sys_vendor",
            "sys/module/usbcore/version"};
}
