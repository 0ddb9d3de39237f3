#pragma once

#include <functional>
#include <memory>

// One running instance per executable and user. Instances meet on a local
// socket named after a hash of the executable's absolute path, in
// $XDG_RUNTIME_DIR when set (else Qt's temporary folder), so a second start
// of the same executable finds the first while other builds stay apart.
// Both need the application object to exist.

// A second start asks the running instance to raise its window. Returns true
// when one answered that it did: the caller then exits with status 0 without
// showing anything. Tries three times, one second apart, while an instance is
// listening but has no window yet; returns false at once when none listens
// (also when a crashed run left a stale socket file behind).
bool HandOffToRunningInstance();

// Starts answering later starts; `raise` runs on the UI thread and returns
// whether there was a window to raise. Removes a stale socket first.
// Construct and destroy it on the UI thread.
class CInstanceListener {
public:
    explicit CInstanceListener(std::function<bool()> raise);
    ~CInstanceListener();  // stops listening and removes the socket file
    CInstanceListener(const CInstanceListener&) = delete;
    CInstanceListener& operator=(const CInstanceListener&) = delete;

    // False when the socket could not be set up, for instance because another
    // instance started listening in the meantime.
    bool Listening() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
