/*
 * Checks how the data folder is chosen, how device paths with backslashes map onto it, how mounted
 * storage cards appear in the device root, and how CReplaceFile swaps in a new file. The folder,
 * mount table, media user and media folders are settings shared by the whole process, so the tests
 * that touch them work inside a TempDataFolder. Each test puts its mount table or folder in place
 * before the call it checks, because those calls read the shared settings instead of taking them
 * as arguments.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "platform/DeviceFiles.h"
#include "platform/Testing.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/TempDataFolder.h"

namespace fs = std::filesystem;

namespace {

TEST(ChooseDataFolder, OptionThenEnvironmentThenXdgThenHome) {
    using S = DataFolderSource;
    struct Case {
        std::string option;
        std::optional<std::string> root, xdg, home;
        std::string expected;
        S source;
    };
    // From row to row the higher-ranked source drops out. An empty QUILLON_ROOT counts as none, so
    // "/x" is next, and an empty XDG_DATA_HOME leads to the home folder just as nullopt does. Only
    // the two default places get a "quillon" subfolder; "/opt" and "/r" are used as they stand.
    const Case cases[] = {
        {"/opt", "/r", "/x", "/h", "/opt", S::Given},
        {"", "/r", "/x", "/h", "/r", S::Environment},
        {"", "", "/x", "/h", "/x/quillon", S::Default},
        {"", std::nullopt, std::nullopt, "/h", "/h/.local/share/quillon", S::Default},
        {"", std::nullopt, "", "/h", "/h/.local/share/quillon", S::Default},
    };
    for (const Case& c : cases) {
        EnvGuard root("QUILLON_ROOT", c.root);
        EnvGuard xdg("XDG_DATA_HOME", c.xdg);
        EnvGuard home("HOME", c.home);
        DataFolderChoice choice = ChooseDataFolder(c.option);
        EXPECT_EQ(choice.folder, c.expected) << c.expected;
        EXPECT_EQ(choice.source, c.source) << c.expected;
    }
}

TEST(FindFolderInUse, AnExplicitChoiceWinsOverCardsAndCardsOverTheDefault) {
    TempDataFolder data;
    const std::string card1 = "40 1 8:1 / /media/tester/SD1 rw - vfat /dev/sdb1 rw\n";
    const std::string card2 = "41 1 8:2 / /run/media/tester/SD2 rw - vfat /dev/sdc1 rw\n";
    struct Case {
        DataFolderChoice choice;
        std::string mounts;
        std::string folder;
        std::string reason;
    };
    // A mounted card changes nothing for a given or environment folder. For the default one the
    // last card in the table wins, here SD2 over SD1, and with an empty table "/d" stays.
    const Case cases[] = {
        {{"/g", DataFolderSource::Given}, card1, "/g", "given"},
        {{"/e", DataFolderSource::Environment}, card1, "/e", "environment"},
        {{"/d", DataFolderSource::Default}, card1 + card2, "/run/media/tester/SD2", "storage card"},
        {{"/d", DataFolderSource::Default}, "", "/d", "default"},
    };
    for (const Case& c : cases) {
        data.UseMountTable(c.mounts);
        FolderInUse inUse = FindFolderInUse(c.choice);
        EXPECT_EQ(inUse.folder, c.folder) << c.reason;
        EXPECT_EQ(inUse.reason, c.reason);
    }
}

TEST(DeviceFiles, PathsMapOntoTheDataFolder) {
    TempDataFolder data;
    const std::string base = data.Path().string();
    // The device root gives the folder without a trailing slash, which is why the paths below can
    // be built by appending to base.
    EXPECT_EQ(HostPath("\\"), base);
    EXPECT_EQ(HostPath("\\podcast\\podcast.txt"), base + "/podcast/podcast.txt");
    // 8-bit names are Windows-1252: 0xE9 is e-acute, 0x80 the euro sign.
    EXPECT_EQ(HostPath("\\caf\xE9\\\x80.txt"), base + "/caf\xC3\xA9/\xE2\x82\xAC.txt");
}

TEST(DeviceFiles, DataFolderIsCreatedWithItsParents) {
    TempDataFolder data;
    // None of the levels below the temporary folder exist yet. The 200-letter name makes the path
    // long, yet stays within the 255 bytes that common Linux file systems allow for one name.
    fs::path deep = data.Path() / "a" / "very" / std::string(200, 'l') / "root";
    ASSERT_TRUE(SetDataFolder(deep.string()));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(CreateDeviceDirectory("\\podcast"));
    EXPECT_FALSE(CreateDeviceDirectory("\\podcast")) << "an existing folder is not made again";
    EXPECT_TRUE(fs::is_directory(deep / "podcast"));
    // The setting outlives this test's variables, so it goes back to the temporary folder.
    SetDataFolder(data.Path().string());
}

TEST(DeviceFiles, AFileIsNoDataFolder) {
    TempDataFolder data;
    data.Write("plain", "x");
    // Two ways to fail: the path is itself a file, or a parent is one, so that no folder can be
    // made below it.
    for (const char* name : {"plain", "plain/below"}) {
        EXPECT_FALSE(SetDataFolder((data.Path() / name).string())) << name;
        EXPECT_EQ(HostPath("\\"), data.Path().string()) << "the root stays";
    }
}

TEST(DeviceFiles, RootListsEntriesThenCardsInMountOrder) {
    TempDataFolder data;
    data.Write("podcast/podcast.txt", "300\n");
    data.Write("notes.txt", "x");
    // The fifth field is the mount point, in which \040 stands for a space. Only CARD ONE and LAST
    // lie directly in a media folder of "tester"; the first row is the system's own root.
    data.UseMountTable(
        "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "40 22 8:17 / /media/tester/CARD\\040ONE rw - vfat /dev/sdb1 rw\n"
        "41 22 8:33 / /media/other/THEIRS rw - vfat /dev/sdc1 rw\n"
        "42 22 8:49 / /media/tester/CARD/nested rw - vfat /dev/sdd1 rw\n"
        "43 22 8:65 / /run/media/tester/LAST rw - vfat /dev/sde1 rw\n");
    std::vector<CRootEntry> entries;
    ASSERT_TRUE(EnumerateDeviceRoot(entries));
    std::vector<std::pair<std::string, DWORD>> seen;
    for (const auto& e : entries)
        seen.emplace_back(e.name.ToUtf8(), e.attributes);
    // The temporary bit tells a card from an ordinary folder, which carries the directory bit
    // alone.
    const DWORD card = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY;
    // With fewer than two entries, size() - 2 below would wrap around to a huge index.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2], std::make_pair(std::string("CARD ONE"), card));
    EXPECT_EQ(seen.back(), std::make_pair(std::string("LAST"), card));
    // The folder's own entries are looked up by name, so the test does not depend on their order;
    // only the cards have fixed places at the end.
    auto find = [&](const std::string& name) {
        return std::find_if(seen.begin(), seen.end(), [&](auto& s) { return s.first == name; });
    };
    ASSERT_NE(find("podcast"), seen.end());
    EXPECT_EQ(find("podcast")->second, DWORD(FILE_ATTRIBUTE_DIRECTORY));
    ASSERT_NE(find("notes.txt"), seen.end());
    EXPECT_EQ(find("notes.txt")->second & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(find("THEIRS"), seen.end()) << "another user's media do not count";
    EXPECT_EQ(find("nested"), seen.end()) << "only direct subfolders of the media folder";

    // Once listed, a card's device folder is its mount point.
    EXPECT_EQ(HostPath("\\CARD ONE\\podcast\\1.txt"), "/media/tester/CARD ONE/podcast/1.txt");
    EXPECT_EQ(HostPath("\\LAST\\podcast"), "/run/media/tester/LAST/podcast");
}

TEST(DeviceFiles, VolumeNamesThatWouldChangeThePathAreNoCards) {
    TempDataFolder data;
    // mountinfo writes a backslash as \134.
    data.UseMountTable(
        "40 1 8:1 / /media/tester/. rw - vfat /dev/sdb1 rw\n"
        "41 1 8:2 / /media/tester/.. rw - vfat /dev/sdb2 rw\n"
        "42 1 8:3 / /media/tester/..\\134.. rw - vfat /dev/sdb3 rw\n"
        "43 1 8:4 / /media/tester/SD\\134podcast rw - vfat /dev/sdb4 rw\n"
        "44 1 8:5 / /media/tester/... rw - vfat /dev/sdb5 rw\n"
        "45 1 8:6 / /media/tester/.hidden rw - vfat /dev/sdb6 rw\n");
    // After decoding, the third and fourth names read "..\.." and "SD\podcast", which a device
    // path would take for several steps. "..." and ".hidden" are ordinary names despite their
    // leading dots, so those two remain.
    std::vector<CRootEntry> entries;
    ASSERT_TRUE(EnumerateDeviceRoot(entries));
    std::vector<std::string> cards;
    for (const auto& e : entries) {
        if (e.attributes & FILE_ATTRIBUTE_TEMPORARY)
            cards.push_back(e.name.ToUtf8());
    }
    EXPECT_EQ(cards, (std::vector<std::string>{"...", ".hidden"}));
}

TEST(DeviceFiles, RootCannotBeListedWhenTheFolderIsGone) {
    TempDataFolder data;
    // Setting the folder also creates it, so it has to be removed afterwards for the setting to
    // point at nothing.
    SetDataFolder((data.Path() / "gone").string());
    fs::remove(data.Path() / "gone");
    std::vector<CRootEntry> entries;
    EXPECT_FALSE(EnumerateDeviceRoot(entries));
    SetDataFolder(data.Path().string());
}

TEST(CReplaceFile, CommitReplacesWholeAndAbandonKeepsTheOld) {
    TempDataFolder data;
    data.Write("podcast/list.txt", "old\n");
    {
        // The block ends the object's life before the checks, so they see what its destructor
        // leaves behind: the old text and no list.txt.new.
        CReplaceFile file;
        ASSERT_TRUE(file.Open("\\podcast\\list.txt"));
        std::fputs("half", file.Stream());
        // Dropped without Commit: as after a crash or a failed write.
    }
    EXPECT_EQ(data.Read("podcast/list.txt"), "old\n");
    EXPECT_FALSE(data.Exists("podcast/list.txt.new"));
    {
        CReplaceFile file;
        ASSERT_TRUE(file.Open("\\podcast\\list.txt"));
        std::fputs("new\n", file.Stream());
        EXPECT_TRUE(file.Commit());
    }
    EXPECT_EQ(data.Read("podcast/list.txt"), "new\n");
    EXPECT_FALSE(data.Exists("podcast/list.txt.new"));
}

TEST(CReplaceFile, FailsWhenTheFolderIsMissing) {
    TempDataFolder data;
    CReplaceFile file;
    EXPECT_FALSE(file.Open("\\nowhere\\list.txt"));
    // A Commit after a failed Open reports failure too, so the missing file cannot pass for a
    // saved one.
    EXPECT_FALSE(file.Commit());
}

// One test's data folder and card settings must not leak into the next.
TEST(TempDataFolder, PutsBackTheDeviceSettingsItFound) {
    TempDataFolder outer;
    SetMediaFolders({"/outer/{user}"});
    // Taken after the media folders were changed, so the inner object has to bring back a value
    // set by this test and not merely a default.
    const DeviceSettings before = SaveDeviceSettings();
    {
        TempDataFolder inner;
        inner.UseMountTable("");
        SetMediaUser("someone else");
        SetMediaFolders({"/inner"});
        ASSERT_TRUE(SetDataFolder(inner.Path().string(), false));
        // Shows that the inner folder really took effect; otherwise the comparisons below would
        // hold even if nothing were put back.
        ASSERT_EQ(SaveDeviceSettings().dataFolder, inner.Path().string());
    }
    const DeviceSettings after = SaveDeviceSettings();
    EXPECT_EQ(after.dataFolder, before.dataFolder);
    EXPECT_EQ(after.mountTable, before.mountTable);
    EXPECT_EQ(after.mediaUser, before.mediaUser);
    EXPECT_EQ(after.mediaFolders, before.mediaFolders);
    EXPECT_EQ(after.cardsTakeOver, before.cardsTakeOver);
    // Beyond the stored values, path mapping must follow the outer folder again.
    EXPECT_EQ(HostPath("\\podcast"), (outer.Path() / "podcast").string());
}

}  // namespace
