/*
 * Maps device paths (backslashes, Windows-1252) to host paths below the data folder or a storage
 * card's mount point, and does the file work there. SetDataFolder comes first; without it HostPath
 * builds paths from the host's root. EnumerateDeviceRoot reads the mount table and records the
 * cards, and HostPath knows only the cards of that last listing. The settings are globals that are
 * copied out under a mutex, so file work runs without the lock. CReplaceFile writes beside its
 * target and swaps the new file in on Commit.
 */
#include "platform/DeviceFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>

#include "platform/Testing.h"
#include "platform/Text.h"

namespace {

// HostPath compares deviceName with the first component of a path and puts mountPoint in its
// place.
struct StorageCard {
    std::string deviceName;  // 8-bit, as it appears in device paths
    std::string mountPoint;
};

// Guards the variables below. It is not recursive, so a function holding it must not call another
// that locks it.
std::mutex g_mutex;
std::string g_dataFolder;
std::string g_mountTable = "/proc/self/mountinfo";
std::string g_mediaUser;
std::vector<std::string> g_mediaFolders = {"/media/{user}", "/run/media/{user}"};
// The cards of the last successful EnumerateDeviceRoot, in mount table order. Cleared by
// SetDataFolder and RestoreDeviceSettings, after which paths lead to the data folder until the
// next listing.
std::vector<StorageCard> g_cards;
// When false, EnumerateDeviceRoot looks for no cards, and paths stay in the data folder.
bool g_cardsTakeOver = true;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string CurrentUser() {
    // The user database goes before $USER, which is only the fallback.
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_name)
        return pw->pw_name;
    return Env("USER");
}

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string UnescapeMountField(std::string_view field) {
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) &&
            octal(field[i + 2]) && octal(field[i + 3])) {
            // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

// `user` may be empty: the current user is then looked up, but only once a
// mount point lies where a card of some user could be, as the lookup reads
// the user database and most starts have no card at all.
std::vector<StorageCard> ReadStorageCards(const std::string& table, std::string user,
                                          const std::vector<std::string>& folders) {
    std::vector<StorageCard> cards;
    std::ifstream in(table);
    if (!in)
        return cards;
    // What each folder starts with before its user.
    std::vector<std::string> stems;
    // "/media/{user}" gives "/media/"; a folder without the placeholder is its own stem.
    for (const std::string& folder : folders)
        stems.push_back(folder.substr(0, folder.find("{user}")));
    std::vector<std::string> prefixes;
    // Fills prefixes at the first likely mount point and reuses them afterwards: for user u,
    // "/media/{user}" gives "/media/u/". False when there is no user name or no folder to search.
    auto resolve = [&] {
        if (!prefixes.empty())
            return true;
        if (user.empty())
            user = CurrentUser();
        if (user.empty())
            return false;
        for (std::string folder : folders) {
            if (size_t at = folder.find("{user}"); at != std::string::npos)
                folder.replace(at, 6, user);
            prefixes.push_back(folder + "/");
        }
        return !prefixes.empty();
    };
    std::string line;
    while (std::getline(in, line)) {
        // Fields: id parent major:minor root mount-point ...
        size_t start = 0;
        // Views into line, valid only until the next getline.
        std::string_view fields[5];
        int n = 0;
        for (; n < 5; ++n) {
            size_t end = line.find(' ', start);
            if (end == std::string::npos)
                end = line.size();
            fields[n] = std::string_view(line).substr(start, end - start);
            if (end == line.size()) {
                // The break skips the loop's own increment, so the last field is counted here.
                ++n;
                break;
            }
            start = end + 1;
        }
        if (n < 5)
            continue;
        std::string mountPoint = UnescapeMountField(fields[4]);
        bool underAStem = false;
        for (const std::string& stem : stems)
            underAStem = underAStem || mountPoint.compare(0, stem.size(), stem) == 0;
        if (!underAStem)
            continue;
        // Without prefixes no later line could match either.
        if (!resolve())
            return cards;
        for (const std::string& prefix : prefixes) {
            // The mount point must be longer than the prefix, or there would be no name left for
            // the card.
            if (mountPoint.size() <= prefix.size() || mountPoint.compare(0, prefix.size(), prefix))
                continue;
            std::string name = mountPoint.substr(prefix.size());
            // Only direct children are cards: /media/u/CARD is one, a mount at /media/u/CARD/sub
            // is not.
            if (name.find('/') != std::string::npos)
                continue;
            // The name becomes a folder of device paths: one that would name
            // another folder ("..\\..") or split into several is no card.
            std::string deviceName = Narrow(CString::FromUtf8(name));
            if (deviceName == "." || deviceName == ".." ||
                deviceName.find_first_of("\\/") != std::string::npos)
                continue;
            cards.push_back({std::move(deviceName), mountPoint});
        }
    }
    return cards;
}

// One device path component, Windows-1252, as a host (UTF-8) name.
std::string HostComponent(std::string_view component) {
    return WidenAnsi(component).ToUtf8();
}

// A host folder's entries, folders marked as such.
bool ListHostFolder(const std::string& folder, std::vector<CRootEntry>& entries) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return false;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        // stat follows links, so a link to a folder is listed as a folder, and a link to nothing
        // is left out.
        if (stat((folder + "/" + name).c_str(), &info) != 0)
            continue;
        entries.push_back({CString::FromUtf8(name), S_ISDIR(info.st_mode)
                                                        ? FILE_ATTRIBUTE_DIRECTORY
                                                        : FILE_ATTRIBUTE_ARCHIVE});
    }
    closedir(dir);
    return true;
}

}  // namespace

// The first non-empty source wins; a variable set to nothing counts as unset. The source is
// returned too because FindFolderInUse lets a card replace only a Default folder.
DataFolderChoice ChooseDataFolder(const std::string& option) {
    if (!option.empty())
        return {option, DataFolderSource::Given};
    if (std::string root = Env("QUILLON_ROOT"); !root.empty())
        return {root, DataFolderSource::Environment};
    if (std::string xdg = Env("XDG_DATA_HOME"); !xdg.empty())
        return {xdg + "/quillon", DataFolderSource::Default};
    std::string home = Env("HOME");
    if (home.empty()) {
        if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
            home = pw->pw_dir;
    }
    return {home + "/.local/share/quillon", DataFolderSource::Default};
}

bool SetDataFolder(const std::string& hostFolder, bool cardsTakeOver) {
    std::string folder = hostFolder;
    // Stops at one character so that "/" itself survives.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // mkdir -p: an existing folder on the way is fine.
    for (size_t at = 1; at <= folder.size(); ++at) {
        // Makes each prefix in turn: for "/srv/pod" first "/srv" (at 4), then the whole (at 8).
        // Starting at 1 skips the leading slash. An empty folder never enters the loop and fails
        // at the stat below.
        if (at == folder.size() || folder[at] == '/') {
            std::string prefix = folder.substr(0, at);
            if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
                return false;
        }
    }
    // EEXIST is also what a file of that name gives.
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // Reached only when the folder exists, so a failed call leaves the former settings in force.
    std::lock_guard lock(g_mutex);
    g_dataFolder = folder;
    g_cardsTakeOver = cardsTakeOver;
    g_cards.clear();
    return true;
}

FolderInUse FindFolderInUse(const DataFolderChoice& choice) {
    switch (choice.source) {
        case DataFolderSource::Given:
            return {choice.folder, "given"};
        case DataFolderSource::Environment:
            return {choice.folder, "environment"};
        case DataFolderSource::Default:
            break;
    }
    std::string table, user;
    std::vector<std::string> mediaFolders;
    {
        std::lock_guard lock(g_mutex);
        table = g_mountTable;
        user = g_mediaUser;
        mediaFolders = g_mediaFolders;
    }
    // Works on the copies, as reading the table and the user database may take a while.
    std::vector<StorageCard> cards = ReadStorageCards(table, user, mediaFolders);
    // The last card in the table wins.
    if (!cards.empty())
        return {cards.back().mountPoint, "storage card"};
    return {choice.folder, "default"};
}

DeviceSettings SaveDeviceSettings() {
    std::lock_guard lock(g_mutex);
    // The values go in by position and must keep the order of DeviceSettings. The card list is not
    // among them.
    return {g_dataFolder, g_mountTable, g_mediaUser, g_mediaFolders, g_cardsTakeOver};
}

void RestoreDeviceSettings(const DeviceSettings& settings) {
    std::lock_guard lock(g_mutex);
    g_dataFolder = settings.dataFolder;
    g_mountTable = settings.mountTable;
    g_mediaUser = settings.mediaUser;
    g_mediaFolders = settings.mediaFolders;
    g_cardsTakeOver = settings.cardsTakeOver;
    // These cards were found under the settings just replaced; the next EnumerateDeviceRoot reads
    // them anew.
    g_cards.clear();
}

// Like the two setters below, this takes effect at the next reading of the table; cards already in
// g_cards stay.
void SetMountTable(const std::string& mountInfoPath) {
    std::lock_guard lock(g_mutex);
    g_mountTable = mountInfoPath;
}

void SetMediaUser(const std::string& user) {
    std::lock_guard lock(g_mutex);
    g_mediaUser = user;
}

void SetMediaFolders(const std::vector<std::string>& folders) {
    std::lock_guard lock(g_mutex);
    g_mediaFolders = folders;
}

bool EnumerateDeviceRoot(std::vector<CRootEntry>& entries) {
    std::string folder, table, user;
    std::vector<std::string> mediaFolders;
    bool cardsTakeOver = true;
    {
        std::lock_guard lock(g_mutex);
        folder = g_dataFolder;
        table = g_mountTable;
        user = g_mediaUser;
        mediaFolders = g_mediaFolders;
        cardsTakeOver = g_cardsTakeOver;
    }
    // Entries are appended to what the caller passed in. On failure the cards of the previous
    // listing remain.
    if (!ListHostFolder(folder, entries))
        return false;
    std::vector<StorageCard> cards;
    if (cardsTakeOver)
        cards = ReadStorageCards(table, user, mediaFolders);
    for (const StorageCard& card : cards) {
        // A folder that is also marked temporary is how Windows CE shows a storage card.
        entries.push_back(
            {WidenAnsi(card.deviceName), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY});
    }
    // Swapped in whole under the lock, so a HostPath on another thread sees either the old list or
    // the new one.
    std::lock_guard lock(g_mutex);
    g_cards = std::move(cards);
    return true;
}

// With a card CARD mounted at /media/u/CARD, "\CARD\a.xml" gives "/media/u/CARD/a.xml"; without
// it, the same path gives "CARD/a.xml" below the data folder.
std::string HostPath(std::string_view devicePath) {
    std::string folder;
    std::vector<StorageCard> cards;
    {
        std::lock_guard lock(g_mutex);
        folder = g_dataFolder;
        cards = g_cards;
    }
    std::string_view rest = devicePath;
    if (!rest.empty() && rest.front() == '\\')
        rest.remove_prefix(1);
    size_t slash = rest.find('\\');
    std::string_view first = rest.substr(0, slash);
    std::string host = folder;
    // The last card of a name wins, as it does for the storage root.
    for (auto card = cards.rbegin(); card != cards.rend(); ++card) {
        // The match is exact, including case. A card hides a folder of the same name in the data
        // folder.
        if (!first.empty() && card->deviceName == first) {
            host = card->mountPoint;
            // Drops the card's name. If nothing follows it, the result is the mount point itself.
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
            break;
        }
    }
    while (!rest.empty()) {
        size_t end = rest.find('\\');
        std::string_view component = rest.substr(0, end);
        // Leading, doubled and trailing backslashes give empty components, which add nothing.
        if (!component.empty()) {
            host += '/';
            host += HostComponent(component);
        }
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return host;
}

bool ListDeviceFolder(std::string_view devicePath, std::vector<CRootEntry>& entries) {
    return ListHostFolder(HostPath(devicePath), entries);
}

// Null when opening fails; otherwise the caller closes the stream.
std::FILE* OpenDeviceFile(std::string_view devicePath, const char* mode) {
    return std::fopen(HostPath(devicePath).c_str(), mode);
}

bool DeviceFileExists(std::string_view devicePath) {
    struct stat info {};
    // Follows links, and is true for folders as well as files.
    return stat(HostPath(devicePath).c_str(), &info) == 0;
}

std::optional<std::uint64_t> DeviceFileLength(std::string_view devicePath) {
    struct stat info {};
    // Only regular files have a length here, so an empty file (0) stays distinct from a folder or
    // a missing file (nullopt).
    if (stat(HostPath(devicePath).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

std::string DeviceFileTimeText(std::string_view devicePath) {
    struct stat info {};
    if (stat(HostPath(devicePath).c_str(), &info) != 0)
        return {};
    struct tm local {};
    if (localtime_r(&info.st_mtime, &local) == nullptr)
        return {};
    char text[32];
    // Local time. A four-digit year makes 16 characters, well within the buffer.
    return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local));
}

bool MoveDeviceFile(std::string_view from, std::string_view to) {
    // rename replaces an existing target file in one step, but fails between file systems, as from
    // the data folder to a card.
    return std::rename(HostPath(from).c_str(), HostPath(to).c_str()) == 0;
}

bool DeleteDeviceFile(std::string_view devicePath) {
    // remove also deletes a folder, provided it is empty.
    return std::remove(HostPath(devicePath).c_str()) == 0;
}

bool DeviceEntryExists(std::string_view devicePath) {
    struct stat info {};
    // lstat does not follow links, so a link to nothing counts here, though not in
    // DeviceFileExists.
    return lstat(HostPath(devicePath).c_str(), &info) == 0;
}

bool CreateDeviceDirectory(std::string_view devicePath) {
    // Makes the last component only; false also when the entry is already there.
    return mkdir(HostPath(devicePath).c_str(), 0777) == 0;
}

CReplaceFile::~CReplaceFile() {
    // Still open means not committed: the temporary goes and the target keeps its old content.
    // After Commit the pointer is null and nothing happens here.
    if (m_file != nullptr) {
        std::fclose(m_file);
        std::remove(m_temporary.c_str());
    }
}

bool CReplaceFile::Open(std::string_view devicePath) {
    m_target = HostPath(devicePath);
    struct stat link {};
    if (lstat(m_target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // Replace the file the link points to and keep the link: the user
        // keeps the file elsewhere on purpose. A link to nothing has no file
        // to replace.
        char* resolved = realpath(m_target.c_str(), nullptr);
        if (resolved == nullptr)
            return false;
        m_target = resolved;
        std::free(resolved);
    }
    struct stat old {};
    const bool replacing = stat(m_target.c_str(), &old) == 0;
    // In the target's own folder, and so on the same file system, which the rename in Commit
    // needs.
    m_temporary = m_target + ".new";
    // A stale temporary from a crash goes first, so the new one is made here
    // with the right mode before a byte is written: a private file's content
    // is never readable by others, not even for a moment.
    unlink(m_temporary.c_str());
    // O_EXCL refuses anything that has appeared under the name since the unlink. A replacement
    // starts at 0600 and gets the old mode next; a new file gets 0666 less the umask.
    int fd =
        open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : 0666);
    if (fd < 0)
        return false;
    // fchmod sets the old mode exactly, as the umask does not apply to it. If it fails, fdopen is
    // not reached and m_file stays null, so the destructor has nothing to undo.
    if ((replacing && fchmod(fd, old.st_mode & 07777) != 0) ||
        (m_file = fdopen(fd, "w")) == nullptr) {
        // The descriptor belongs to the stream only once fdopen has succeeded; until then it is
        // closed here.
        close(fd);
        unlink(m_temporary.c_str());
        return false;
    }
    return true;
}

bool CReplaceFile::Commit() {
    if (m_file == nullptr)
        return false;
    // The content must be on disk before the rename, or a crash could leave the target's name on
    // an incomplete file. ferror catches a write that failed earlier.
    bool ok = std::fflush(m_file) == 0 && !std::ferror(m_file) && fsync(fileno(m_file)) == 0;
    // fclose stands first so that it runs even when ok is already false; the other way round the
    // stream would stay open.
    ok = std::fclose(m_file) == 0 && ok;
    // Keeps the destructor from closing the stream a second time.
    m_file = nullptr;
    if (ok)
        ok = std::rename(m_temporary.c_str(), m_target.c_str()) == 0;
    // The target still has its old content at this point, so only the temporary is dropped.
    if (!ok)
        std::remove(m_temporary.c_str());
    return ok;
}
