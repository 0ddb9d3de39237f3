#include <gtest/gtest.h>

#include "res/resource.h"
#include "tests/support/WindowTest.h"

namespace {

class AddFeeds : public WindowTest {
protected:
    void SetUp() override {
        data.Write("podcast/podcast.txt", "300\nhttp://a/\n\nhttp://b/\n");
        Open();
    }
    std::vector<std::string> Feeds() { return ListEntries(Dlg(), IDC_FEED_LIST); }
};

TEST_F(AddFeeds, AppendsOnlyWhatTheListLacksOnceEach) {
    Dlg().GetListBox(IDC_FEED_LIST)->SetCurSel(0);
    EXPECT_EQ(Dlg().AddFeeds({"http://b/", "http://c/", "", "http://c/", "http://A/", "http://a/",
                              "http://two/\nlines/", "http://tab/\t"}),
              2);
    EXPECT_EQ(Feeds(),
              (std::vector<std::string>{"http://a/", "", "http://b/", "http://c/", "http://A/"}))
        << "at the end, not before the selection; an empty URL or one with a line break or "
           "other control character is no feed";
    EXPECT_EQ(data.Read("podcast/podcast.txt"),
              "300\nhttp://a/\n\nhttp://b/\nhttp://c/\nhttp://A/\n");
    EXPECT_EQ(Dlg().GetListBox(IDC_FEED_LIST)->GetCurSel(), 0) << "the selection stays";

    // Nothing new: the list is not written again.
    data.Write("podcast/podcast.txt", "changed behind the window\n");
    EXPECT_EQ(Dlg().AddFeeds({"http://a/", "http://c/"}), 0);
    EXPECT_EQ(Dlg().AddFeeds({}), 0);
    EXPECT_EQ(data.Read("podcast/podcast.txt"), "changed behind the window\n");
}

}  // namespace
