// Who holds a busy tty, as the kernel tells (/proc).
#include "port_problem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// A process that has ended meanwhile has no comm file; the name then stays empty and portHolder()
// leaves out the parentheses.
std::string processName(long pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The process holding a whole-file lock on the node, from the kernel's list of locks.
long lockHolder(const struct stat& node) {
    std::ifstream locks("/proc/locks");
    std::string line;
    // Written the way /proc/locks names a file: major and minor of the file system in hexadecimal,
    // then the inode in decimal. Device 0:5 with inode 1234 gives 00:05:1234. It is st_dev, where
    // the node lives, not the device the node stands for.
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%lu", major(node.st_dev), minor(node.st_dev),
                  static_cast<unsigned long>(node.st_ino));
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, access, file;
        long pid = 0;
        // Waiting requests are marked "->" and hold nothing.
        if (!(fields >> number >> kind) || kind == "->")
            continue;
        // A line such as "1: FLOCK ADVISORY WRITE 4242 00:05:1234 0 EOF" yields pid 4242 and the
        // id to compare; what follows is not read.
        if (fields >> advisory >> access >> pid >> file && file == id)
            return pid;
    }
    return 0;
}

// Another process that has the node open (a program that claims the port without a lock).
long openedBy(const struct stat& node) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return 0;
    long found = 0;
    const long self = static_cast<long>(::getpid());
    while (found == 0) {
        const dirent* entry = ::readdir(proc);
        if (entry == nullptr)
            break;
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Entries of /proc that are not processes, such as meminfo, leave text after the number
        // and are skipped. This process is skipped too, so that it does not name itself as the
        // holder.
        if (*end != '\0' || pid <= 0 || pid == self)
            continue;
        const std::string fdDir = "/proc/" + std::string(entry->d_name) + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (fds == nullptr)
            continue; // another user's process
        while (const dirent* fd = ::readdir(fds)) {
            // stat() follows the descriptor's link to the opened file. Comparing st_rdev finds the
            // same device even when it was opened through another node, which the comparison by
            // inode in lockHolder() would miss.
            struct stat target {};
            if (fd->d_name[0] != '.' && ::stat((fdDir + "/" + fd->d_name).c_str(), &target) == 0 &&
                S_ISCHR(target.st_mode) && target.st_rdev == node.st_rdev) {
                found = pid;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

} // namespace

std::string portHolder(const std::string& port) {
    struct stat node {};
    if (::stat(serialDevicePath(port).c_str(), &node) != 0)
        return {};
    // The lock list is asked first: it is a single file and also covers processes of other users,
    // whose descriptors may be closed to us. Both searches return 0 for nobody found, and then the
    // caller gets an empty text.
    long pid = lockHolder(node);
    if (pid == 0)
        pid = openedBy(node);
    if (pid == 0)
        return {};
    const std::string name = processName(pid);
    std::string text = "held by process " + std::to_string(pid);
    if (!name.empty())
        text += " (" + name + ")";
    return text;
}

std::string systemErrorText(int code) {
    return std::strerror(code);
}
