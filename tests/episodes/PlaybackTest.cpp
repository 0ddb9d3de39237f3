#include <gtest/gtest.h>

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
        SetShellHandler([this](const std::string& path) {
            opened.push_back(path);
            return true;
        });
        Open();
        CListBox* episodes = Dlg().GetListBox(IDC_EPISODE_LIST);
        for (const char* title : {"E0", "E1", "E2", "E3"})
            episodes->AddString(title);
    }
    void TearDown() override { SetShellHandler({}); }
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
    data.Write("podcast/0_22.mp3", "another episode");
    data.Write("podcast/10_2.ogg", "another feed");
    Play(0, 2);
    EXPECT_EQ(opened, std::vector<std::string>{data.File("podcast/0_2.m4a").string()});
}

TEST_F(Playback, PrefersMp3WhenBothExist) {
    data.Write("podcast/0_1.mp3", "mp3");
    data.Write("podcast/0_1.aac", "aac");
    Play(0, 1);
    EXPECT_EQ(opened, std::vector<std::string>{data.File("podcast/0_1.mp3").string()});
}

TEST_F(Playback, NothingDownloadedSaysSoButStillShowsTheFeed) {
    Play(1, 0);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(Status(), "This episode has not been downloaded");
    EXPECT_EQ(Dlg().GetDlgItemText(IDC_FEED_URL).ToUtf8(), "http://feeds.test/b");
}

TEST_F(Playback, NoFeedSelectedDoesNothing) {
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
    EXPECT_EQ(opened, std::vector<std::string>{data.File("podcast/0_4294967295.mp3").string()});
}

}  // namespace
