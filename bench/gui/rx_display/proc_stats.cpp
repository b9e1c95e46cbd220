/*
 * Reads figures about a process out of /proc, opening the files afresh on each call and keeping no
 * state between calls. The two memory functions share one lookup by key, CPU time is cut out of
 * the single stat line, and open files are found by resolving the descriptor links.
 */
#include "proc_stats.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <unistd.h>

namespace {

long statusKiB(pid_t pid, const char* key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::size_t keyLength = std::strlen(key);
    std::string line;
    while (std::getline(status, line)) {
        // The key carries its colon, so it matches one whole field name; strtol then skips the
        // padding and stops before the unit.
        if (line.compare(0, keyLength, key) == 0) {
            return std::strtol(line.c_str() + keyLength, nullptr, 10);
        }
    }
    return -1;
}

} // namespace

double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The command name may hold spaces and parentheses: the fields start after the last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return -1.0;
    }
    const char* p = text.c_str() + close + 1;
    // Fields 3 (state) to 13 come first; utime and stime are fields 14 and 15.
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    // Suppressed fields do not count in sscanf's result, so 2 means both times were read.
    if (std::sscanf(p, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) !=
        2) {
        return -1.0;
    }
    // Clock ticks become seconds: 250 ticks at 100 per second give 2.5.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long residentKiB(pid_t pid) {
    return statusKiB(pid, "VmRSS:");
}

long peakResidentKiB(pid_t pid) {
    return statusKiB(pid, "VmHWM:");
}

bool hasOpen(pid_t pid, const std::string& path) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(dir.c_str());
    if (fds == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = readdir(fds)) {
        char target[4096];
        const std::string link = dir + "/" + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        // readlink adds no terminating zero, so the comparison takes its length from n.
        if (n > 0 && path.compare(0, std::string::npos, target, static_cast<std::size_t>(n)) == 0) {
            found = true;
            break;
        }
    }
    closedir(fds);
    return found;
}

double loadAverage1() {
    std::ifstream loadavg("/proc/loadavg");
    double load = -1.0;
    // If the file cannot be opened, load keeps its -1.
    loadavg >> load;
    return load;
}
