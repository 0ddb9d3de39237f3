/*
 * Checks which file a double click on an episode hands to the desktop. A shell handler records the
 * paths instead of opening anything, and the episode list is filled by hand, so no feed or
 * download is involved. The two list selections form the file name: feed 1 and episode 3 look for
 * podcast/1_3 with some ending. When nothing suitable exists, the status line says why.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Shell.h"
#include "platform/Testing.h"
#include "res/resource.h"
#include "tests/support/Clicks.h"
#include "tests/support/WindowTest.h"

namespace {

class Playback : public WindowTest {
protected:
    void SetUp() override {
        data.Write("podcast/podcast.txt", "300\nhttp://feeds.test/a\nhttp://feeds.test/b\n");
        // Returning true stands for a successful opening, so the dialog shows no failure of its
        // own.
        SetShellHandler([this](const std::string& path) {
            opened.push_back(path);
            return true;
        });
        Open();
        CListBox* episodes = Dlg().GetListBox(IDC_EPISODE_LIST);
        for (const char* title : {"E0", "E1", "E2", "E3"})
            episodes->AddString(title);
    }
    // The handler refers to this fixture, so it has to be taken away before the fixture is gone.
    void TearDown() override { SetShellHandler({}); }
    // Sets both selections and calls the dialog's handler directly; -1 stands for no selection.
    void Play(int feed, int episode) {
        Dlg().GetListBox(IDC_FEED_LIST)->SetCurSel(feed);
        Dlg().GetListBox(IDC_EPISODE_LIST)->SetCurSel(episode);
        Dlg().OnDblclkEpisodeList();
    }
    std::vector<std::string> opened;
};

TEST_F(Playback, DoubleTapOpensTheEpisodeFile) {
    data.Write("podcast/1_3.mp3", "mp3");
    Dlg().GetListBox(IDC_FEED_LIST)->SetCurSel(1);
    DoubleClickEntry(Dlg(), IDC_EPISODE_LIST, 3);
    EXPECT_EQ(opened, std::vector<std::string>{data.File("podcast/1_3.mp3").string()});
    EXPECT_EQ(Dlg().GetDlgItemText(IDC_FEED_URL).ToUtf8(), "http://feeds.test/b");
}

TEST_F(Playback, OpensWhateverEndingTheDownloadGaveTheFile) {
    data.Write("podcast/0_2.m4a", "m4a");
    // Both decoys contain "0_2": one begins with it, the other ends with it. The match has to
    // cover the whole name up to the dot.
    data.Write("podcast/0_22.mp3", "another episode");
    data.Write("podcast/10_2.ogg", "another feed");
    Play(0, 2);
    EXPECT_EQ(opened, std::vector<std::string>{data.File("podcast/0_2.m4a").string()});
}

TEST_F(Playback, PrefersMp3WhenBothExist) {
    data.Write("podcast/0_1.mp3", "mp3");
    // "aac" comes before "mp3" in the alphabet, so taking the first name in sorted order would
    // fail here.
    data.Write("podcast/0_1.aac", "aac");
    Play(0, 1);
    EXPECT_EQ(opened, std::vector<std::string>{data.File("podcast/0_1.mp3").string()});
}

// Endings hold the last three characters of the address, so ".sh" gives "0_1..sh" with two dots.
// Such files must be refused by their ending, since opening one could run it.
TEST_F(Playback, OnlyAudioOrVideoGoesToTheDesktop) {
    struct Case {
        std::vector<std::string> files;  // in podcast/, for feed 0 episode 1
        std::string opened;              // empty: nothing opened
    };
    const Case cases[] = {
        {{"0_1.ogg"}, "0_1.ogg"},
        {{"0_1.mov"}, "0_1.mov"},
        {{"0_1.exe"}, ""},
        {{"0_1.jar"}, ""},
        {{"0_1..sh"}, ""},
        {{"0_1.txt"}, ""},
        {{"0_1.top"}, ""},  // ".desktop" cut to its last three characters
        // A stale program from an earlier refresh does not hide the episode.
        {{"0_1.exe", "0_1.wav"}, "0_1.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.back());
        for (const std::string& file : c.files)
            data.Write("podcast/" + file, "bytes");
        // All cases share one dialog, so the paths and the status text of the case before are
        // cleared first.
        opened.clear();
        Dlg().SetDlgItemText(IDC_STATUS, "");
        Play(0, 1);
        if (c.opened.empty()) {
            EXPECT_TRUE(opened.empty());
            EXPECT_EQ(Status(), "This episode is not an audio or video file");
        } else {
            EXPECT_EQ(opened, std::vector<std::string>{data.File("podcast/" + c.opened).string()});
            EXPECT_EQ(Status(), "");
        }
        // A file left behind could be opened in place of the next case's own.
        for (const std::string& file : c.files)
            std::filesystem::remove(data.File("podcast/" + file));
    }
}

TEST_F(Playback, NothingDownloadedSaysSoButStillShowsTheFeed) {
    Play(1, 0);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(Status(), "This episode has not been downloaded");
    EXPECT_EQ(Dlg().GetDlgItemText(IDC_FEED_URL).ToUtf8(), "http://feeds.test/b");
}

TEST_F(Playback, NoFeedSelectedDoesNothing) {
    // The file fits the name that index -1 would give, so it is the missing selection that stops
    // the opening, not a missing file.
    data.Write("podcast/-1_0.mp3", "x");
    Dlg().SetDlgItemText(IDC_FEED_URL, "typed");
    Play(-1, 0);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(Dlg().GetDlgItemText(IDC_FEED_URL).ToUtf8(), "typed");
    EXPECT_EQ(Status(), "");
}

TEST_F(Playback, NoEpisodeSelectedReadsAsTheLargestIndex) {
    data.Write("podcast/0_4294967295.mp3", "x");
    Play(0, -1);
    // The selection -1 is written as an unsigned 32-bit number: 2^32 - 1 = 4294967295.
    EXPECT_EQ(opened, std::vector<std::string>{data.File("podcast/0_4294967295.mp3").string()});
}

}  // namespace
