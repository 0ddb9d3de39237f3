#pragma once

#include <functional>
#include <memory>
#include <string>

// One running instance per executable and user. Instances meet on a Unix
// socket named after a hash of the executable's path, in a folder only this
// user can write to: $XDG_RUNTIME_DIR, else `quillon-UID` under $TMPDIR or
// /tmp, created with mode 0700. Either folder must be a directory owned by
// the user with no group or other permissions; one that is not is never
// used: the start then says so on stderr and runs without the single-instance
// check. Both sides check that the peer on the socket runs as the same user.

// What a later start asks of the running instance: a command word without
// spaces ("raise" to bring the window up) and an argument of any bytes. A
// path in the argument should be absolute: the receiver has its own working
// folder.
struct InstanceRequest {
    std::string command;
    std::string argument;
};

inline constexpr char kRaiseCommand[] = "raise";

// Sends `request` to the running instance. Returns true when it answered that
// it carried it out: the caller then exits with status 0 without showing
// anything. Tries three times, one second apart, while an instance listens but
// cannot carry it out yet (no window); returns false at once when none listens
// (also when a crashed run left a stale socket file behind). Needs no
// application object.
bool HandOffToRunningInstance(const InstanceRequest& request = {kRaiseCommand, {}});

// The same, telling a busy instance from none: kNobody lets the caller act
// alone, kBusy means one listens but did not carry the request out.
enum class HandOff { kDone, kNobody, kBusy };
HandOff SendToRunningInstance(const InstanceRequest& request);

// Starts answering later starts. `handle` runs on the UI thread, once per
// request, and returns whether it carried it out; false makes the sender try
// again later. The sender waits at most three seconds for that answer, so
// work that takes longer or asks the user (a message box) should be queued
// and the request taken at once. Replaces a stale socket. Construct and
// destroy it on the UI thread of a running application object.
class CInstanceListener {
public:
    using Handler = std::function<bool(const InstanceRequest&)>;

    explicit CInstanceListener(Handler handle);
    ~CInstanceListener();  // stops listening and removes the socket file
    CInstanceListener(const CInstanceListener&) = delete;
    CInstanceListener& operator=(const CInstanceListener&) = delete;

    // False when the socket could not be set up: another instance holds it,
    // or the folder was refused (reported on stderr).
    bool Listening() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
