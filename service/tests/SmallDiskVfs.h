#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

// SQLite's default file system as if `folder` lay on a disk of `limit`
// bytes: a write that would take the folder's files past it fails with
// SQLITE_FULL, as ENOSPC does. Every connection opened while the object
// lives goes through it; the limit may change at any time ("space returns").
class SmallDiskVfs {
public:
    SmallDiskVfs(std::filesystem::path folder, std::int64_t limit);
    ~SmallDiskVfs();
    SmallDiskVfs(const SmallDiskVfs&) = delete;
    SmallDiskVfs& operator=(const SmallDiskVfs&) = delete;

    void SetLimit(std::int64_t limit) { limit_ = limit; }
    // How many writes were refused so far.
    int Refused() const { return refused_; }

    // For the shim's callbacks.
    bool Allows(std::int64_t growth);

private:
    std::filesystem::path folder_;
    std::atomic<std::int64_t> limit_;
    std::atomic<int> refused_{0};
};
