#include "service/tests/ChildWait.h"

#include <signal.h>
#include <sys/wait.h>

#include "tests/support/PollUntil.h"

std::optional<int> WaitOrKill(pid_t pid, std::chrono::milliseconds deadline) {
    int status = 0;
    pid_t done = 0;
    PollUntil(
        [&] {
            done = waitpid(pid, &status, WNOHANG);
            return done != 0;
        },
        deadline);
    if (done == pid)
        return status;
    if (done == 0) {
        kill(pid, SIGKILL);
        // SIGKILL cannot be caught: this wait ends.
        waitpid(pid, nullptr, 0);
    }
    return std::nullopt;
}
