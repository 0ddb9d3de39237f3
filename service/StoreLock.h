#pragma once

#include <string>

namespace service {

// Keeps a database file to one service. SQLite's own locks let two
// processes write one file in turn, and each folds the log from what it
// alone committed, so a second service must not start at all.
//
// The lock is an flock on `path` + ".lock", held for the object's life and
// released by the kernel when the process ends however it ends. The holder's
// process id is written in the file so that a refused opening can name it.
class StoreLock {
public:
    // Takes the lock or throws StoreError saying who holds it.
    explicit StoreLock(const std::string& databasePath);
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace service
