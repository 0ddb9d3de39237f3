#include "platform/detail/InstancePlace.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Warn(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
}

std::string ExecutablePath() {
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer)
        return program_invocation_name;
    return std::string(buffer, static_cast<size_t>(length));
}

// A stable name per executable path, so that other builds stay apart.
std::string SocketName() {
    std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
    for (const char ch : ExecutablePath()) {
        hash ^= static_cast<unsigned char>(ch);
        hash *= 0x100000001b3ULL;
    }
    char name[32];
    std::snprintf(name, sizeof name, "quillon-%016llx", static_cast<unsigned long long>(hash));
    return name;
}

std::string OctalMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// $XDG_RUNTIME_DIR when it is private, else a folder of our own under the
// temporary folder, where anyone may create names: ours is checked after
// creation, and a name someone else took first is refused, not adopted.
std::string ChooseFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string why = WhyNotPrivate(runtime, true);
        if (why.empty())
            return runtime;
        Warn(std::string("XDG_RUNTIME_DIR ") + runtime + " " + why +
             "; using a private folder instead");
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    const std::string folder = base + "/quillon-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        Warn("cannot create " + folder + " (" + std::strerror(errno) +
             "); starting without the single-instance check");
        return {};
    }
    if (const std::string why = WhyNotPrivate(folder, false); !why.empty()) {
        Warn(folder + " " + why + "; starting without the single-instance check");
        return {};
    }
    return folder;
}

InstancePlace Settle() {
    InstancePlace place;
    const std::string folder = ChooseFolder();
    if (folder.empty())
        return place;
    const std::string name = SocketName();
    const std::string path = folder + "/" + name;
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        Warn("the socket path " + path +
             " is too long for a Unix socket; starting without the single-instance check");
        return place;
    }
    place.socketPath = path;
    // Hidden, and never removed: removing a lock file while others may open
    // it would let two instances hold "the" lock.
    place.lockPath = folder + "/." + name + ".lock";
    return place;
}

}  // namespace

std::string WhyNotPrivate(const std::string& folder, bool followLink) {
    struct stat info {};
    if ((followLink ? stat(folder.c_str(), &info) : lstat(folder.c_str(), &info)) != 0)
        return std::string("cannot be read (") + std::strerror(errno) + ")";
    if (!S_ISDIR(info.st_mode))
        return "is not a folder";
    if (info.st_uid != getuid()) {
        return "belongs to user " + std::to_string(info.st_uid) + ", not to " +
               std::to_string(getuid());
    }
    if ((info.st_mode & 077) != 0)
        return "has mode " + OctalMode(info.st_mode) + " (others may use it), not 0700";
    return {};
}

const InstancePlace& GetInstancePlace() {
    static const InstancePlace place = Settle();
    return place;
}
