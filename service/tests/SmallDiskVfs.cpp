/*
 * Puts a thin layer between SQLite and its default file system so that a folder can run out of
 * room on demand. While a SmallDiskVfs lives, a connection that names no file system gets files
 * from Open, whose methods hand nearly every call to the real file behind them. Write is the
 * exception: growth is first put to Allows, which measures the folder. The callbacks find the
 * object through the file-level pointers below, so connections have to be opened after it is
 * constructed and closed before it is destroyed.
 */
#include "service/tests/SmallDiskVfs.h"

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>
#include <system_error>

namespace {

// SQLite's callbacks are plain functions, so this is how Write reaches the object; null while none
// lives.
SmallDiskVfs* active = nullptr;
sqlite3_vfs* base = nullptr;
// SQLite links a registered VFS into its list by address, so the struct must outlive the
// registration.
sqlite3_vfs shim;
sqlite3_io_methods methods;

// The shim's file: its methods first, the real file right after.
struct ShimFile {
    sqlite3_file file;
    sqlite3_file* real;
};

sqlite3_file* Real(sqlite3_file* file) {
    // The cast holds only while `file` is the first member of ShimFile.
    return reinterpret_cast<ShimFile*>(file)->real;
}

int Close(sqlite3_file* f) {
    return Real(f)->pMethods->xClose(Real(f));
}
int Read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    return Real(f)->pMethods->xRead(Real(f), buffer, amount, offset);
}
int Write(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
    sqlite3_int64 size = 0;
    if (Real(f)->pMethods->xFileSize(Real(f), &size) != SQLITE_OK)
        return SQLITE_IOERR_WRITE;
    // Only growth is charged. In a file of 8192 bytes, 4096 bytes at offset 8192 ask for 4096,
    // while the same bytes at offset 0 pass even when the disk is full. A refused write leaves the
    // real file untouched.
    if (offset + amount > size && !active->Allows(offset + amount - size))
        return SQLITE_FULL;
    return Real(f)->pMethods->xWrite(Real(f), buffer, amount, offset);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
    return Real(f)->pMethods->xTruncate(Real(f), size);
}
int Sync(sqlite3_file* f, int flags) {
    return Real(f)->pMethods->xSync(Real(f), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
    return Real(f)->pMethods->xFileSize(Real(f), size);
}
int Lock(sqlite3_file* f, int level) {
    return Real(f)->pMethods->xLock(Real(f), level);
}
int Unlock(sqlite3_file* f, int level) {
    return Real(f)->pMethods->xUnlock(Real(f), level);
}
int CheckReservedLock(sqlite3_file* f, int* out) {
    return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
    return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int SectorSize(sqlite3_file* f) {
    return Real(f)->pMethods->xSectorSize(Real(f));
}
int DeviceCharacteristics(sqlite3_file* f) {
    return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) {
    Real(f)->pMethods->xShmBarrier(Real(f));
}
int ShmUnmap(sqlite3_file* f, int deleteFlag) {
    return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag);
}

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* shimFile = reinterpret_cast<ShimFile*>(file);
    // The real file lives in the same allocation, in the bytes that szOsFile adds behind the
    // ShimFile.
    shimFile->real = reinterpret_cast<sqlite3_file*>(shimFile + 1);
    int rc = base->xOpen(base, name, shimFile->real, flags, outFlags);
    // Without methods SQLite does not close the file: the real one must not
    // be left open either.
    shimFile->file.pMethods = shimFile->real->pMethods ? &methods : nullptr;
    return rc;
}

// Memory-mapped reads would bypass xRead; they are off by default.
int Fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
    *out = nullptr;
    // A null page with SQLITE_OK makes SQLite read through xRead instead.
    return SQLITE_OK;
}
int Unfetch(sqlite3_file*, sqlite3_int64, void*) {
    return SQLITE_OK;
}

}  // namespace

SmallDiskVfs::SmallDiskVfs(std::filesystem::path folder, std::int64_t limit)
    : folder_(std::move(folder)), limit_(limit) {
    if (active != nullptr)
        throw std::logic_error("one small disk at a time");
    base = sqlite3_vfs_find(nullptr);
    // The copy keeps the default's other entry points, such as deletion and access checks.
    shim = *base;
    shim.zName = "small-disk";
    shim.szOsFile = static_cast<int>(sizeof(ShimFile)) + base->szOsFile;
    shim.xOpen = Open;
    // Version 3 is the first with Fetch and Unfetch; the Shm methods before them are what a
    // write-ahead log needs.
    methods = {3,
               Close,
               Read,
               Write,
               Truncate,
               Sync,
               FileSize,
               Lock,
               Unlock,
               CheckReservedLock,
               FileControl,
               SectorSize,
               DeviceCharacteristics,
               ShmMap,
               ShmLock,
               ShmBarrier,
               ShmUnmap,
               Fetch,
               Unfetch};
    active = this;
    sqlite3_vfs_register(&shim, 1);
}

SmallDiskVfs::~SmallDiskVfs() {
    sqlite3_vfs_unregister(&shim);
    sqlite3_vfs_register(base, 1);
    active = nullptr;
}

// The folder is measured anew at each call, so deletions, truncations and writes by a forked
// process all count. With a limit of 4194304 and 4190208 in use, 4096 more bytes just fit and the
// next one is refused.
bool SmallDiskVfs::Allows(std::int64_t growth) {
    std::int64_t used = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_, ec)) {
        if (entry.is_regular_file(ec))
            used += static_cast<std::int64_t>(entry.file_size(ec));
    }
    if (used + growth <= limit_)
        return true;
    ++refused_;
    return false;
}
