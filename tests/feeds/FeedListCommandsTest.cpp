#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include "res/resource.h"
#include "tests/support/Clicks.h"
#include "tests/support/Wait.h"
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

// The accessible names of a menu's entries, as a screen reader reads them.
std::vector<std::string> EntryNames(QMenu* menu) {
    std::vector<std::string> names;
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(menu);
    for (int i = 0; tree != nullptr && i < tree->childCount(); ++i)
        names.push_back(tree->child(i)->text(QAccessible::Name).toStdString());
    return names;
}

TEST_F(FeedListCommands, RemoveIsTakenBackByCtrlZOrTheListsMenu) {
    QWidget* window = WidgetOf(Dlg());
    window->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == window; }));
    auto* remove = qobject_cast<QPushButton*>(WidgetOf(Dlg().GetDlgItem(IDC_REMOVE_FEED)));
    struct Undo {
        const char* name;
        std::function<void()> send;
    };
    const Undo undos[] = {
        {"Ctrl+Z", [&] { QTest::keyClick(remove, Qt::Key_Z, Qt::ControlModifier); }},
        {"the list's menu",
         [&] {
             auto* view = qobject_cast<QListView*>(WidgetOf(Dlg().GetDlgItem(IDC_FEED_LIST)));
             std::vector<std::string> names;
             QTimer::singleShot(0, [&] {
                 auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                 ASSERT_NE(menu, nullptr);
                 names = EntryNames(menu);
                 for (QAction* action : menu->actions()) {
                     if (action->text() == "Undo remove")
                         menu->setActiveAction(action);
                 }
                 QTest::keyClick(menu, Qt::Key_Return);
             });
             QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                                     view->viewport()->mapToGlobal(QPoint(5, 5)));
             QApplication::sendEvent(view->viewport(), &event);
             EXPECT_EQ(names, std::vector<std::string>{"Undo remove"});
         }},
    };
    for (const Undo& undo : undos) {
        SCOPED_TRACE(undo.name);
        // Tab to "-" and a key, as from the keyboard alone.
        ClickEntry(Dlg(), IDC_FEED_LIST, 1);
        remove->setFocus(Qt::TabFocusReason);
        QTest::keyClick(remove, Qt::Key_Space);
        EXPECT_EQ(Feeds(), (std::vector<std::string>{"http://a/", "http://c/"}));
        EXPECT_EQ(Status(), "Removed http://b/. Ctrl+Z puts it back");
        undo.send();
        EXPECT_EQ(Feeds(), (std::vector<std::string>{"http://a/", "http://b/", "http://c/"}));
        EXPECT_EQ(data.Read("podcast/podcast.txt"), "300\nhttp://a/\nhttp://b/\nhttp://c/\n");
        // One level: a second undo has nothing left to put back.
        undo.send();
        EXPECT_EQ(Feeds(), (std::vector<std::string>{"http://a/", "http://b/", "http://c/"}));
    }

    // Two removals: the later one comes back, at its own place.
    window->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == window; }));
    ClickEntry(Dlg(), IDC_FEED_LIST, 2);
    ClickControl(Dlg(), IDC_REMOVE_FEED);
    ClickEntry(Dlg(), IDC_FEED_LIST, 0);
    ClickControl(Dlg(), IDC_REMOVE_FEED);
    QTest::keyClick(remove, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Feeds(), (std::vector<std::string>{"http://a/", "http://b/"}));
    EXPECT_EQ(Status(), "Put back http://a/");
    EXPECT_TRUE(modal.Runs().empty());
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
