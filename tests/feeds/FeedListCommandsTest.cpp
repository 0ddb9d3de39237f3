#include <gtest/gtest.h>

#include "res/resource.h"
#include "tests/support/Clicks.h"
#include "tests/support/WindowTest.h"

namespace {

class FeedListCommands : public WindowTest {
protected:
    void SetUp() override {
        data.Write("podcast/podcast.txt", "300\nhttp://a/\nhttp://b/\nhttp://c/\n");
        Open();
    }
    std::vector<std::string> Feeds() { return ListEntries(Dlg(), IDC_FEED_LIST); }
};

TEST_F(FeedListCommands, AddGoesBeforeTheSelectionOrAtTheEnd) {
    Dlg().SetDlgItemText(IDC_FEED_URL, "http://new/");
    ClickControl(Dlg(), IDC_ADD_FEED);
    EXPECT_EQ(Feeds(),
              (std::vector<std::string>{"http://a/", "http://b/", "http://c/", "http://new/"}));
    EXPECT_EQ(data.Read("podcast/podcast.txt"),
              "300\nhttp://a/\nhttp://b/\nhttp://c/\nhttp://new/\n");

    ClickEntry(Dlg(), IDC_FEED_LIST, 2);
    Dlg().SetDlgItemText(IDC_FEED_URL, "http://third/");
    ClickControl(Dlg(), IDC_ADD_FEED);
    EXPECT_EQ(Feeds(), (std::vector<std::string>{"http://a/", "http://b/", "http://third/",
                                                 "http://c/", "http://new/"}));
    EXPECT_EQ(Dlg().GetDlgItemText(IDC_FEED_URL).ToUtf8(), "http://third/")
        << "the field keeps its text";

    // An empty field adds an empty entry, saved as a blank line; duplicates too.
    Dlg().GetListBox(IDC_FEED_LIST)->SetCurSel(-1);
    Dlg().SetDlgItemText(IDC_FEED_URL, "");
    ClickControl(Dlg(), IDC_ADD_FEED);
    Dlg().SetDlgItemText(IDC_FEED_URL, "http://a/");
    ClickControl(Dlg(), IDC_ADD_FEED);
    EXPECT_EQ(data.Read("podcast/podcast.txt"),
              "300\nhttp://a/\nhttp://b/\nhttp://third/\nhttp://c/\nhttp://new/\n\nhttp://a/\n");
}

TEST_F(FeedListCommands, RemoveDeletesTheSelectionAndAlwaysSaves) {
    Dlg().GetListBox(IDC_EPISODE_LIST)->AddString("an episode");
    ClickEntry(Dlg(), IDC_FEED_LIST, 1);
    Dlg().GetListBox(IDC_EPISODE_LIST)->AddString("listed after the choice");
    ClickControl(Dlg(), IDC_REMOVE_FEED);
    EXPECT_EQ(Feeds(), (std::vector<std::string>{"http://a/", "http://c/"}));
    EXPECT_EQ(Dlg().GetDlgItemText(IDC_FEED_URL).ToUtf8(), "http://b/") << "still the removed URL";
    EXPECT_EQ(Dlg().GetListBox(IDC_EPISODE_LIST)->GetCount(), 1) << "episodes stay";
    EXPECT_EQ(data.Read("podcast/podcast.txt"), "300\nhttp://a/\nhttp://c/\n");

    // Nothing selected: the list stays, the file is written all the same.
    Dlg().SetDlgItemText(IDC_MAX_SIZE, "77");
    ClickControl(Dlg(), IDC_REMOVE_FEED);
    EXPECT_EQ(Feeds(), (std::vector<std::string>{"http://a/", "http://c/"}));
    EXPECT_EQ(data.Read("podcast/podcast.txt"), "77\nhttp://a/\nhttp://c/\n");
}

TEST_F(FeedListCommands, ChoosingAFeedShowsItsUrlAndEmptiesTheEpisodes) {
    Dlg().GetListBox(IDC_EPISODE_LIST)->AddString("old");
    ClickEntry(Dlg(), IDC_FEED_LIST, 2);
    EXPECT_EQ(Dlg().GetDlgItemText(IDC_FEED_URL).ToUtf8(), "http://c/");
    EXPECT_EQ(Dlg().GetListBox(IDC_EPISODE_LIST)->GetCount(), 0);
    EXPECT_TRUE(server.requests().empty()) << "online, a choice fetches nothing";
    EXPECT_TRUE(modal.Runs().empty());
}

TEST_F(FeedListCommands, OfflineChoiceListsTheCachedEpisodesAtOnce) {
    data.Write("podcast/1.txt",
               "<title>B</title>\n<item><title>B1</title>\n<enclosure url=\"http://b/1.mp3\"/>\n");
    Dlg().CheckDlgButton(IDC_OFFLINE, BST_CHECKED);
    ClickEntry(Dlg(), IDC_FEED_LIST, 1);
    CListBox* episodes = Dlg().GetListBox(IDC_EPISODE_LIST);
    ASSERT_EQ(episodes->GetCount(), 1);
    EXPECT_EQ(episodes->GetText(0).ToUtf8(), "B1");
    EXPECT_EQ(episodes->GetCurSel(), 0);
    // A feed with no cached copy yet.
    ClickEntry(Dlg(), IDC_FEED_LIST, 2);
    EXPECT_EQ(modal.MessageTexts(), std::vector<std::string>{"Content not yet downloaded"});
}

TEST_F(FeedListCommands, InsertingAboveRenumbersTheFeedsFiles) {
    // Files are keyed by position: once a feed moves down, it reads the
    // cached copy of the position it moved to.
    data.Write("podcast/0.txt", "<item><title>from a</title><enclosure url=\"http://a/1.mp3\"/>\n");
    data.Write("podcast/1.txt", "<item><title>from b</title><enclosure url=\"http://b/1.mp3\"/>\n");
    ClickEntry(Dlg(), IDC_FEED_LIST, 0);
    Dlg().SetDlgItemText(IDC_FEED_URL, "http://first/");
    ClickControl(Dlg(), IDC_ADD_FEED);
    EXPECT_EQ(Feeds()[1], "http://a/");
    Dlg().GetListBox(IDC_FEED_LIST)->SetCurSel(-1);
    Dlg().CheckDlgButton(IDC_OFFLINE, BST_CHECKED);
    ClickEntry(Dlg(), IDC_FEED_LIST, 1);
    EXPECT_EQ(Dlg().GetListBox(IDC_EPISODE_LIST)->GetText(0).ToUtf8(), "from b");
}

}  // namespace
