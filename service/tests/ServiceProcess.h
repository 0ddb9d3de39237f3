#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// The real quillon-directory as a child process, its stderr in a file.
class ServiceProcess {
public:
    // Starts the program with `arguments`, through `launcher` when given
    // (a command that runs the rest of its line); stderr goes to `log`.
    ServiceProcess(const std::vector<std::string>& arguments, std::filesystem::path log,
                   const std::vector<std::string>& launcher = {});
    ~ServiceProcess();  // SIGKILL if still running
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Waits for "listening on 127.0.0.1:PORT" and returns PORT (0 if the
    // program ended or never said it).
    unsigned short WaitForPort();

    void Signal(int signal);

    // Waits for the exit and returns its status (or 128 + signal); -1 when
    // it is still running at the deadline.
    int Wait();

    std::string Log() const;

private:
    pid_t pid_ = -1;
    std::filesystem::path log_;
    int status_ = -1;
};

// Runs the program to its end and returns its exit status; its output and
// error output go to `output`.
int RunService(const std::vector<std::string>& arguments, std::string& output);
