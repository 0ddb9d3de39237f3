#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

// Waits up to `deadline` for the child `pid` to end and returns its wait
// status. A child still running then is killed with SIGKILL and reaped, and
// nothing is returned: a hung child fails its own test, not the whole run.
std::optional<int> WaitOrKill(pid_t pid, std::chrono::milliseconds deadline);
