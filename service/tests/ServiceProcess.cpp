/*
 * Starts the service binary as a child process with its output in a file, and lets a test find its
 * port, signal it and learn its exit status. While status_ is -1 the child has not been reaped;
 * WaitForPort and Wait may each reap it and record the result, so neither waits for a pid that is
 * gone. RunService serves runs that end by themselves and hands back their output.
 */
#include "service/tests/ServiceProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "service/tests/ChildWait.h"
#include "tests/support/PollUntil.h"

extern char** environ;

namespace {

pid_t Spawn(const std::vector<std::string>& arguments, const std::string& errorFile,
            const std::string& outputFile, const std::vector<std::string>& launcher = {}) {
    std::vector<std::string> all = launcher;
    // A launcher comes before the binary and so becomes argv[0]. posix_spawn does not search PATH,
    // so that first element must be a path.
    all.push_back(QUILLON_DIRECTORY_BINARY);
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of all, which must not change from here until the spawn.
    for (auto& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both streams may name the same file through separate opens. O_APPEND puts each write at the
    // current end, where separate offsets would make them overwrite each other.
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + all[0]);
    return pid;
}

// Follows the shell's convention for signals: a child ended by SIGKILL, number 9, gives 137.
int Decode(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

ServiceProcess::ServiceProcess(const std::vector<std::string>& arguments, std::filesystem::path log,
                               const std::vector<std::string>& launcher)
    : log_(std::move(log)) {
    pid_ = Spawn(arguments, log_.string(), log_.string(), launcher);
}

ServiceProcess::~ServiceProcess() {
    // Only a child not yet reaped is killed, since the kernel may have given a reaped pid to
    // another process.
    if (status_ == -1 && pid_ > 0) {
        kill(pid_, SIGKILL);
        WaitOrKill(pid_, std::chrono::seconds(10));
    }
}

unsigned short ServiceProcess::WaitForPort() {
    static const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    unsigned short port = 0;
    // Ends at the listening line or at the child's exit, whichever is seen first. The port stays 0
    // if the child exits without that line or the polling gives up.
    PollUntil([&] {
        std::smatch match;
        std::string log = Log();
        if (std::regex_search(log, match, listening)) {
            port = static_cast<unsigned short>(std::stoi(match[1]));
            return true;
        }
        int status;
        // WNOHANG keeps waitpid from blocking, so PollUntil can still apply its time limit.
        if (status_ == -1 && waitpid(pid_, &status, WNOHANG) == pid_)
            status_ = Decode(status);
        return status_ != -1;
    });
    return port;
}

void ServiceProcess::Signal(int signal) {
    kill(pid_, signal);
}

// Returns -1 if the child is still running when the polling gives up.
int ServiceProcess::Wait() {
    PollUntil([&] {
        int status;
        if (status_ == -1 && waitpid(pid_, &status, WNOHANG) == pid_)
            status_ = Decode(status);
        return status_ != -1;
    });
    return status_;
}

std::string ServiceProcess::Log() const {
    return ReadFile(log_);
}

int RunService(const std::vector<std::string>& arguments, std::string& output) {
    std::string name =
        (std::filesystem::temp_directory_path() / "quillon-service-output-XXXXXX").string();
    // mkstemp writes the final name over the X characters in place. The descriptor is not needed,
    // because the child opens the file by name.
    int fd = mkstemp(name.data());
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    close(fd);
    pid_t pid = Spawn(arguments, name, name);
    std::optional<int> status = WaitOrKill(pid, std::chrono::seconds(60));
    output = ReadFile(name);
    unlink(name.c_str());
    if (!status) {
        output += "\n(killed: still running after 60 s)";
        return -1;
    }
    return Decode(*status);
}
