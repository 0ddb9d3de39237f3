#include "service/StoreLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "service/Store.h"

namespace service {
namespace {

// The holder's process id as it wrote it, or empty.
std::string HolderOf(int fd) {
    char text[24] = {};
    ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    std::string pid;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
        pid += text[i];
    return pid;
}

}  // namespace

StoreLock::StoreLock(const std::string& databasePath) {
    std::string path = databasePath + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0)
        throw StoreError("cannot open " + path + ": " + std::strerror(errno));
    // flock, not fcntl: its lock belongs to this descriptor, so a second
    // opening inside one process is refused too.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        int error = errno;
        std::string holder = error == EWOULDBLOCK ? HolderOf(fd_) : std::string();
        ::close(fd_);
        if (error != EWOULDBLOCK)
            throw StoreError("cannot lock " + path + ": " + std::strerror(error));
        throw StoreError(databasePath + " is in use by another service (" +
                         (holder.empty() ? "process unknown" : "process " + holder) + ")");
    }
    // Without room on the disk the id is not written; the lock holds anyway.
    std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, pid.data(), pid.size(), 0) < 0)
        return;
}

StoreLock::~StoreLock() {
    ::close(fd_);
}

}  // namespace service
