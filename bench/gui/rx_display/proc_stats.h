#pragma once

#include <string>
#include <sys/types.h>

// What /proc tells about a process the benchmark watches.

// utime + stime of the whole process (all its threads), in seconds; negative when unreadable.
double cpuSeconds(pid_t pid);
// Resident memory now (VmRSS) and its peak since the start (VmHWM), in KiB; -1 when unreadable.
long residentKiB(pid_t pid);
long peakResidentKiB(pid_t pid);
// True when one of the process's file descriptors refers to this path.
bool hasOpen(pid_t pid, const std::string& path);
// The one-minute load average of the machine; negative when unreadable.
double loadAverage1();
