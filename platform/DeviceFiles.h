#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CString.h"
#include "platform/Types.h"

// The device's file system. Device paths are 8-bit, begin with '\' and use
// '\' as separator. The root '\' is the data folder; each removable volume
// mounted under the user's media folders shows in the root as the folder
// '\NAME\'. Bytes 0x80 and above in a path are Windows-1252 characters.
// All functions may be called from any thread.

constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;

enum class DataFolderSource { Given, Environment, Default };

struct DataFolderChoice {
    std::string folder;
    DataFolderSource source = DataFolderSource::Default;
};

// Chooses the data folder: `option` (from --root) if not empty, else
// $QUILLON_ROOT, else $XDG_DATA_HOME/quillon, else ~/.local/share/quillon.
// The first two are the user's explicit choice, which storage cards do not
// override.
DataFolderChoice ChooseDataFolder(const std::string& option);

// Makes `hostFolder` the root '\' (creating it and its parents) and forgets
// the storage cards found so far; with `cardsTakeOver` false the root lists
// no storage cards. False when the folder cannot be made or something other
// than a folder has its name; the root then stays as it was.
bool SetDataFolder(const std::string& hostFolder, bool cardsTakeOver = true);

// Where the files of a run with this choice go, and why: "given",
// "environment", "default", or "storage card" (the last removable volume,
// which takes over from the default folder only).
struct FolderInUse {
    std::string folder;
    std::string reason;
};
FolderInUse FindFolderInUse(const DataFolderChoice& choice);

struct CRootEntry {
    CString name;
    DWORD attributes = 0;
};

// Lists the root: the data folder's entries, then the storage cards in mount
// order, each a folder marked temporary. A volume whose name would change a
// device path (".", "..", or holding '\\' or '/') is not a card. Returns false when the listing
// cannot start (the data folder cannot be read).
bool EnumerateDeviceRoot(std::vector<CRootEntry>& entries);

// Lists a folder's entries (names without the folder). False when it
// cannot be read.
bool ListDeviceFolder(std::string_view devicePath, std::vector<CRootEntry>& entries);

// The host path of a device path.
std::string HostPath(std::string_view devicePath);

// fopen on the device path.
std::FILE* OpenDeviceFile(std::string_view devicePath, const char* mode);
bool DeviceFileExists(std::string_view devicePath);
// The length of a regular file; none when there is no such file.
std::optional<std::uint64_t> DeviceFileLength(std::string_view devicePath);
// When the file was last written, in local time as "YYYY-MM-DD HH:MM";
// empty when there is no such file.
std::string DeviceFileTimeText(std::string_view devicePath);
// Renames `from` to `to` in one step, replacing `to` if it exists; both in
// the same folder, so no reader ever sees a half-written `to`.
bool MoveDeviceFile(std::string_view from, std::string_view to);
bool DeleteDeviceFile(std::string_view devicePath);
// Whether the name is taken in its folder, by anything: also a symbolic link
// whose target is gone, or a folder.
bool DeviceEntryExists(std::string_view devicePath);
// Creates one folder; false when it exists already or cannot be made.
bool CreateDeviceDirectory(std::string_view devicePath);

// Replaces a file whole or not at all: writes go to a temporary file beside
// it, and Commit renames that over the target once everything is on disk.
// Without a successful Commit the target keeps its old content. The new
// file keeps the old one's permissions; a symbolic link stays a link and
// the file it points to is replaced (a link to nothing fails Open).
class CReplaceFile {
public:
    CReplaceFile() = default;
    CReplaceFile(const CReplaceFile&) = delete;
    CReplaceFile& operator=(const CReplaceFile&) = delete;
    ~CReplaceFile();

    bool Open(std::string_view devicePath);
    std::FILE* Stream() const { return m_file; }
    bool Commit();

private:
    std::FILE* m_file = nullptr;
    std::string m_target;
    std::string m_temporary;
};
