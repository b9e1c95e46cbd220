// Why a tty could not be opened: the same steps as the serial device's exclusive open, one at a
// time, and for a busy port the process that holds it as the kernel tells (/proc).
#include "port_problem.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::string processName(long pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::string heldBy(long pid) {
    const std::string name = processName(pid);
    std::string text = "busy, held by process " + std::to_string(pid);
    if (!name.empty())
        text += " (" + name + ")";
    return text;
}

// The process holding a whole-file lock on the node, from the kernel's list of locks.
long lockHolder(const struct stat& node) {
    std::ifstream locks("/proc/locks");
    std::string line;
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
        if (*end != '\0' || pid <= 0 || pid == self)
            continue;
        const std::string fdDir = "/proc/" + std::string(entry->d_name) + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (fds == nullptr)
            continue; // another user's process
        while (const dirent* fd = ::readdir(fds)) {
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

std::string busy(const struct stat& node) {
    long pid = lockHolder(node);
    if (pid == 0)
        pid = openedBy(node);
    return pid != 0 ? heldBy(pid) : "busy, in use by another program";
}

std::string fromErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return "no such port";
    case EACCES:
    case EPERM:
        return "permission denied";
    default:
        return std::strerror(error);
    }
}

} // namespace

std::string describePortProblem(const std::string& port) {
    if (port.empty())
        return "no such port";
    const std::string path = port.front() == '/' ? port : "/dev/" + port;
    struct stat node {};
    if (::stat(path.c_str(), &node) != 0)
        return fromErrno(errno);
    if (!S_ISCHR(node.st_mode))
        return "not a serial port";
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY ? busy(node) : fromErrno(errno);
    std::string problem;
    termios settings{};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        problem = errno == EWOULDBLOCK ? busy(node) : std::strerror(errno);
    else if (::tcgetattr(fd, &settings) != 0)
        problem = "not a serial port";
    else
        problem = "cannot be opened (it may have been in use a moment ago)";
    ::close(fd);
    return problem;
}
