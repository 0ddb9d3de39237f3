/*
 * Checks which storage root CQuillonDlg settles on while it is constructed, read back from
 * m_strRoot, and where its podcast folder then lies. The tests lay out cards under a temporary
 * media folder and describe them in a made-up mount table. Media folders, mount table and data
 * folder therefore have to be in place before the dialog object is declared. Further tests cover
 * an explicitly set data folder, a podcast folder that already exists and a data folder that has
 * vanished.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/QuillonDlg.h"
#include "platform/DeviceFiles.h"
#include "platform/Testing.h"
#include "tests/support/TempDataFolder.h"

namespace fs = std::filesystem;

namespace {

// mountinfo escapes a blank in a mount point as \040, a backslash as \134.
std::string MountLine(int id, const fs::path& mountPoint) {
    std::string escaped;
    for (char c : mountPoint.string())
        escaped += c == ' '    ? std::string("\\040")
                   : c == '\\' ? std::string("\\134")
                               : std::string(1, c);
    // MountLine(2, "/a b") gives "2 1 8:2 / /a\040b rw,nosuid - vfat /dev/sdx2 rw".
    return std::to_string(id) + " 1 8:" + std::to_string(id) + " / " + escaped +
           " rw,nosuid - vfat /dev/sdx" + std::to_string(id) + " rw\n";
}

TEST(FindStorageRoot, ChoosesTheLastCardOrTheRoot) {
    struct Case {
        const char* name;
        std::vector<std::string> cards;         // mounted under the media folder, in mount order
        std::vector<std::string> plainFolders;  // in the data folder, not cards
        std::string expectedRoot;
    };
    // A backslash is an ordinary character in a file name here, so "..\.." and "X\podcast" each
    // create one oddly named folder.
    const Case cases[] = {
        {"no card", {}, {}, "\\"},
        {"plain folders are passed over", {}, {"Storage Card", "music"}, "\\"},
        {"one card", {"Storage Card"}, {}, "\\Storage Card\\"},
        {"last of two wins", {"SD1", "SD2"}, {}, "\\SD2\\"},
        {"8-bit name", {"Kart\xC3\xA9"}, {}, "\\Kart\xC3\xA9\\"},
        {"a name that climbs out is no card", {"..\\.."}, {}, "\\"},
        {"nor one that holds a folder", {"SD1", "X\\podcast"}, {}, "\\SD1\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDataFolder data;
        fs::path media = data.Path() / "media";
        SetMediaFolders({media.string()});
        std::string table = MountLine(1, "/");
        // Id 1 is taken by the mount of "/", so cards count from 2.
        int id = 2;
        for (const auto& card : c.cards) {
            fs::create_directories(media / card);
            table += MountLine(id++, media / card);
        }
        for (const auto& folder : c.plainFolders)
            fs::create_directories(data.Path() / folder);
        data.UseMountTable(table);

        CQuillonDlg dlg;
        EXPECT_EQ(dlg.m_strRoot.ToUtf8(), c.expectedRoot);
        const bool onCard = c.expectedRoot != "\\";
        // Strips the backslash at both ends: "\SD2\" has 5 characters, and substr(1, 3) leaves
        // "SD2".
        const fs::path podcast =
            onCard ? media / c.expectedRoot.substr(1, c.expectedRoot.size() - 2) / "podcast"
                   : data.Path() / "podcast";
        EXPECT_TRUE(fs::is_directory(podcast)) << podcast;
        EXPECT_EQ(fs::exists(data.Path() / "podcast"), !onCard);
        for (const auto& card : c.cards) {
            // With SD1 and SD2 mounted, only SD2 may gain a podcast folder.
            if (media / card / "podcast" != podcast) {
                EXPECT_FALSE(fs::exists(media / card / "podcast")) << card;
            }
        }
        // Puts the media folder patterns back for the tests that follow.
        SetMediaFolders({"/media/{user}", "/run/media/{user}"});
    }
}

TEST(FindStorageRoot, CardsDoNotOverrideAnExplicitFolder) {
    TempDataFolder data;
    fs::path media = data.Path() / "media";
    SetMediaFolders({media.string()});
    fs::create_directories(media / "CAMERA");
    data.UseMountTable(MountLine(1, "/") + MountLine(2, media / "CAMERA"));
    // As with --root or QUILLON_ROOT.
    ASSERT_TRUE(SetDataFolder(data.Path().string(), false));
    CQuillonDlg dlg;
    EXPECT_EQ(dlg.m_strRoot, CString("\\"));
    EXPECT_TRUE(fs::is_directory(data.Path() / "podcast"));
    EXPECT_FALSE(fs::exists(media / "CAMERA" / "podcast"));
}

TEST(FindStorageRoot, ExistingPodcastFolderIsLeftAlone) {
    TempDataFolder data;
    data.Write("podcast/0.txt", "cached");
    CQuillonDlg dlg;
    EXPECT_EQ(dlg.m_strRoot, CString("\\"));
    EXPECT_EQ(data.Read("podcast/0.txt"), "cached");
}

TEST(FindStorageRoot, UnreadableRootFallsBackToTheRoot) {
    TempDataFolder data;
    SetDataFolder((data.Path() / "gone").string());
    // The folder is gone before the dialog looks for its root.
    fs::remove(data.Path() / "gone");
    CQuillonDlg dlg;
    EXPECT_EQ(dlg.m_strRoot, CString("\\"));
    SetDataFolder(data.Path().string());
}

}  // namespace
