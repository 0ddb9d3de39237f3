#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "app/QuillonDlg.h"
#include "feeds/DefaultFeeds.h"
#include "platform/qt/Widget.h"
#include "res/resource.h"
#include "tests/support/ModalAnswerer.h"
#include "tests/support/TempDataFolder.h"
#include "tests/support/WindowTest.h"

namespace fs = std::filesystem;

namespace {

const std::string kDefaultContent = std::string("300\n") + default_feeds::kRadio + "\n" +
                                    default_feeds::kCharity + "\n" + default_feeds::kNewspaper +
                                    "\n";

std::vector<std::string> Entries(CQuillonDlg& dlg) {
    return ListEntries(dlg, IDC_FEED_LIST);
}

class FeedListFile : public ::testing::Test {
protected:
    TempDataFolder data;
    ModalAnswerer modal;
};

TEST_F(FeedListFile, LoadsByTheLineRules) {
    const std::string longLine = std::string(498, 'a') + "b" + std::string(101, 'c');
    struct Case {
        const char* name;
        std::string file;
        std::string maxSize;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"two feeds", "300\nhttp://a/\nhttp://b/\n", "300", {"http://a/", "http://b/"}},
        {"last line without a line feed is not loaded",
         "300\nhttp://a/\nhttp://b/",
         "300",
         {"http://a/"}},
        {"digits alone lose their last one", "300", "30", {}},
        {"empty file keeps the preset", "", "300", {}},
        {"blank line is an empty entry",
         "300\nhttp://a/\n\nhttp://b/\n",
         "300",
         {"http://a/", "", "http://b/"}},
        {"empty maximum size", "\nhttp://a/\n", "", {"http://a/"}},
        {"carriage returns dropped",
         "250\r\nhttp://a/\r\nhttp://b/\r\n",
         "250",
         {"http://a/", "http://b/"}},
        {"600 characters come as two entries",
         "300\n" + longLine + "\n",
         "300",
         {std::string(498, 'a'), std::string(101, 'c')}},
        {"Windows-1252 bytes", "300\ncaf\xE9 \x80\n", "300", {"caf\xC3\xA9 \xE2\x82\xAC"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        data.Write("podcast/podcast.txt", c.file);
        CQuillonDlg dlg;
        ASSERT_TRUE(dlg.Create());
        EXPECT_EQ(dlg.GetDlgItemText(IDC_MAX_SIZE).ToUtf8(), c.maxSize);
        EXPECT_EQ(Entries(dlg), c.entries);
        EXPECT_EQ(dlg.GetListBox(IDC_FEED_LIST)->GetCurSel(), -1);
        EXPECT_EQ(data.Read("podcast/podcast.txt"), c.file) << "loading writes nothing";
    }
    EXPECT_TRUE(modal.Runs().empty());
}

TEST_F(FeedListFile, SavesExactBytesAndLoadsThemBack) {
    data.Write("podcast/podcast.txt", "300\n");
    CQuillonDlg dlg;
    ASSERT_TRUE(dlg.Create());
    const std::vector<CString> entries = {
        "http://a/feed?x=1&y=%41", "", CString(u"caf\u00E9"), CString(std::string(498, 'z')),
        CString(u"\u20AC"),
    };
    CListBox* list = dlg.GetListBox(IDC_FEED_LIST);
    for (const CString& e : entries)
        list->InsertString(-1, e);
    dlg.SetDlgItemText(IDC_MAX_SIZE, "75");
    dlg.SaveFeedList();

    std::string expected =
        "75\nhttp://a/feed?x=1&y=%41\n\ncaf\xE9\n" + std::string(498, 'z') + "\n\xAC\n";
    EXPECT_EQ(data.Read("podcast/podcast.txt"), expected);
    EXPECT_FALSE(data.Exists("podcast/podcast.txt.new"));

    CQuillonDlg again;
    ASSERT_TRUE(again.Create());
    EXPECT_EQ(again.GetDlgItemText(IDC_MAX_SIZE), CString("75"));
    std::vector<std::string> loaded = Entries(again);
    ASSERT_EQ(loaded.size(), entries.size());
    for (size_t i = 0; i + 1 < entries.size(); ++i)
        EXPECT_EQ(loaded[i], entries[i].ToUtf8());
    // Above U+00FF only the low byte survives: the euro comes back as U+00AC.
    EXPECT_EQ(loaded.back(), "\xC2\xAC");
}

TEST_F(FeedListFile, EmptyListAndEmptyMaxSize) {
    data.Write("podcast/podcast.txt", "300\nhttp://a/\n");
    CQuillonDlg dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.GetListBox(IDC_FEED_LIST)->ResetContent();
    dlg.SaveFeedList();
    EXPECT_EQ(data.Read("podcast/podcast.txt"), "300\n");
    dlg.SetDlgItemText(IDC_MAX_SIZE, "");
    dlg.SaveFeedList();
    EXPECT_EQ(data.Read("podcast/podcast.txt"), "\n");
}

TEST_F(FeedListFile, FirstRunWelcomesAndWritesTheDefaults) {
    struct Way {
        const char* name;
        std::function<void(CDialog&)> close;
    };
    const Way ways[] = {
        {"OK",
         [](CDialog& d) { qobject_cast<QPushButton*>(WidgetOf(d.GetDlgItem(IDOK)))->click(); }},
        {"Escape", [](CDialog& d) { QTest::keyClick(WidgetOf(d), Qt::Key_Escape); }},
        {"close button", [](CDialog& d) { WidgetOf(d)->close(); }},
        {"Enter", [](CDialog& d) { QTest::keyClick(WidgetOf(d), Qt::Key_Return); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        TempDataFolder fresh;
        ModalAnswerer answers;
        std::vector<std::string> texts;
        answers.OnDialog(IDD_WELCOME_DIALOG, [&](CDialog& d) {
            EXPECT_FALSE(fresh.Exists("podcast/podcast.txt")) << "the file comes after the welcome";
            for (QLabel* label : WidgetOf(d)->findChildren<QLabel*>())
                if (!label->text().isEmpty())
                    texts.push_back(label->text().toStdString());
            way.close(d);
        });
        CQuillonDlg dlg;
        ASSERT_TRUE(dlg.Create());
        ASSERT_EQ(answers.Runs().size(), 1u);
        EXPECT_EQ(answers.Runs()[0].templateId, UINT(IDD_WELCOME_DIALOG));
        EXPECT_EQ(texts,
                  (std::vector<std::string>{"Welcome to Quillon", "Press OK to create database"}));
        EXPECT_EQ(fresh.Read("podcast/podcast.txt"), kDefaultContent);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_MAX_SIZE), CString("300"));
        EXPECT_EQ(Entries(dlg),
                  (std::vector<std::string>{default_feeds::kRadio, default_feeds::kCharity,
                                            default_feeds::kNewspaper}));
    }
}

TEST_F(FeedListFile, UnreadableListIsNeverReplacedByTheDefaults) {
    // A folder where the list should be: it exists but cannot be read as a file.
    fs::create_directories(data.File("podcast/podcast.txt"));
    CQuillonDlg dlg;
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(modal.MessageTexts(), std::vector<std::string>{"The feed list cannot be read"});
    EXPECT_EQ(modal.Runs().size(), 1u) << "no welcome";
    EXPECT_TRUE(fs::is_directory(data.File("podcast/podcast.txt")));
    EXPECT_EQ(dlg.GetListBox(IDC_FEED_LIST)->GetCount(), 0);
    EXPECT_EQ(dlg.GetDlgItemText(IDC_MAX_SIZE), CString("300"));
}

TEST_F(FeedListFile, FailedSaveLeavesTheOldListWhole) {
    data.Write("podcast/podcast.txt", "300\nhttp://a/\n");
    CQuillonDlg dlg;
    ASSERT_TRUE(dlg.Create());
    // The replacement cannot be written: its name is taken by a folder.
    fs::create_directories(data.File("podcast/podcast.txt.new"));
    dlg.GetListBox(IDC_FEED_LIST)->ResetContent();
    dlg.SaveFeedList();
    EXPECT_EQ(data.Read("podcast/podcast.txt"), "300\nhttp://a/\n");
}

}  // namespace
