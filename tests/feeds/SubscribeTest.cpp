#include <gtest/gtest.h>

#include "app/QuillonApp.h"
#include "res/resource.h"
#include "tests/support/Clicks.h"
#include "tests/support/WindowTest.h"

namespace {

class Subscribing : public WindowTest {
protected:
    void SetUp() override {
        data.Write("podcast/podcast.txt", "300\nhttp://a/\nhttp://b/\n");
        Open();
    }
    std::vector<std::string> Feeds() { return ListEntries(Dlg(), IDC_FEED_LIST); }
    std::string Field() { return Dlg().GetDlgItemText(IDC_FEED_URL).ToUtf8(); }
    int Selected() { return Dlg().GetListBox(IDC_FEED_LIST)->GetCurSel(); }
};

TEST_F(Subscribing, AppendsOnceSelectsAndSaysSo) {
    Dlg().GetListBox(IDC_EPISODE_LIST)->AddString("old episode");
    Dlg().Subscribe("FEED://new.test/rss");
    EXPECT_EQ(Feeds(), (std::vector<std::string>{"http://a/", "http://b/", "http://new.test/rss"}));
    EXPECT_EQ(data.Read("podcast/podcast.txt"), "300\nhttp://a/\nhttp://b/\nhttp://new.test/rss\n");
    EXPECT_EQ(Selected(), 2);
    EXPECT_EQ(Field(), "http://new.test/rss");
    EXPECT_EQ(Status(), "Subscribed to http://new.test/rss");
    EXPECT_EQ(Dlg().GetListBox(IDC_EPISODE_LIST)->GetCount(), 0);

    // Held already, under any of its names: selected, not added.
    for (const char* link : {"http://a/", "itpc://a/", "feed:http://a/"}) {
        Dlg().Subscribe(link);
        EXPECT_EQ(Feeds().size(), 3u) << link;
        EXPECT_EQ(Selected(), 0) << link;
        EXPECT_EQ(Field(), "http://a/") << link;
        EXPECT_EQ(Status(), "Already subscribed to http://a/") << link;
    }
    EXPECT_EQ(data.Read("podcast/podcast.txt"), "300\nhttp://a/\nhttp://b/\nhttp://new.test/rss\n");
}

TEST_F(Subscribing, HandedOverOnlyToAWindowThatShows) {
    theApp.m_pMainWnd = &Dlg();
    EXPECT_TRUE(theApp.OnSubscribeHandedOver("pcast://c.test/feed"));
    EXPECT_EQ(data.Read("podcast/podcast.txt"), "300\nhttp://a/\nhttp://b/\nhttp://c.test/feed\n");
    theApp.m_pMainWnd = nullptr;
    EXPECT_FALSE(theApp.OnSubscribeHandedOver("pcast://d.test/feed"));
    EXPECT_EQ(Feeds().size(), 3u);
}

TEST_F(Subscribing, PlusTakesALinkAsItsWebUrl) {
    Dlg().SetDlgItemText(IDC_FEED_URL, "feed:https://c.test/rss");
    ClickControl(Dlg(), IDC_ADD_FEED);
    EXPECT_EQ(Feeds(), (std::vector<std::string>{"http://a/", "http://b/", "https://c.test/rss"}));
    EXPECT_EQ(Field(), "https://c.test/rss");
    EXPECT_EQ(data.Read("podcast/podcast.txt"), "300\nhttp://a/\nhttp://b/\nhttps://c.test/rss\n");
}

TEST_F(Subscribing, HandedOverFeedsCountUnderTheirWebUrl) {
    EXPECT_EQ(Dlg().AddFeeds({"itpc://a/", "podcast://d.test/x", "http://d.test/x"}), 1);
    EXPECT_EQ(Feeds(), (std::vector<std::string>{"http://a/", "http://b/", "http://d.test/x"}));
}

}  // namespace
