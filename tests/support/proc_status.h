// A memory figure of a process as Linux reports it in /proc/PID/status.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

namespace quorvel::test {

/// The value in KiB of `field` ("VmRSS", "VmHWM", ...) in the status file of process `pid`
/// ("self" for this one); -1 when the process is gone or has no such field.
inline long status_kib(const std::string& pid, std::string_view field) {
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.size() > field.size() && line.starts_with(field) && line[field.size()] == ':')
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

}  // namespace quorvel::test
