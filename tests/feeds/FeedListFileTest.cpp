#include <gtest/gtest.h>

#include <unistd.h>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "app/QuillonDlg.h"
#include "feeds/DefaultFeeds.h"
#include "platform/qt/Widget.h"
#include "res/resource.h"
#include "tests/support/Clicks.h"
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
         "250\r\nhttp://a/\r\nhttp://b/\r\r\nhttp://c/\r\n",
         "250",
         {"http://a/", "http://b/", "http://c/"}},
        {"carriage return inside an entry kept", "300\nhttp://a/\rb\n", "300", {"http://a/\rb"}},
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
        "http://a/feed?x=1&y=%41",
        "",
        CString(u"caf\u00E9"),
        CString(std::string(498, 'z')),
        CString(u"\u20AC\u2019"),
        // Their low bytes are a line feed, a carriage return and a NUL.
        CString(u"http://\u010A\u010D\u0100.test/"),
        "http://after/",
    };
    CListBox* list = dlg.GetListBox(IDC_FEED_LIST);
    for (const CString& e : entries)
        list->InsertString(-1, e);
    dlg.SetDlgItemText(IDC_MAX_SIZE, "75");
    dlg.SaveFeedList();

    std::string expected = "75\nhttp://a/feed?x=1&y=%41\n\ncaf\xE9\n" + std::string(498, 'z') +
                           "\n\x80\x92\nhttp://???.test/\nhttp://after/\n";
    EXPECT_EQ(data.Read("podcast/podcast.txt"), expected);
    EXPECT_FALSE(data.Exists("podcast/podcast.txt.new"));

    CQuillonDlg again;
    ASSERT_TRUE(again.Create());
    EXPECT_EQ(again.GetDlgItemText(IDC_MAX_SIZE), CString("75"));
    std::vector<std::string> loaded = Entries(again);
    ASSERT_EQ(loaded.size(), entries.size()) << "no entry split or cut";
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i != 5) {
            EXPECT_EQ(loaded[i], entries[i].ToUtf8());
        }
    }
    EXPECT_EQ(loaded[5], "http://???.test/") << "outside Windows-1252";
}

TEST_F(FeedListFile, EveryByteOfAListSurvivesASave) {
    // UTF-8 written by another program, and every byte but the line's own
    // ends: a save must give back the same bytes.
    std::string other;
    for (int b = 1; b < 256; ++b) {
        if (b != '\n' && b != '\r')
            other += static_cast<char>(b);
    }
    const std::string file = "300\nhttp://caf\xC3\xA9.test/\xE2\x80\x99s\n" + other + "\n";
    data.Write("podcast/podcast.txt", file);
    CQuillonDlg dlg;
    ASSERT_TRUE(dlg.Create());
    ASSERT_EQ(dlg.GetListBox(IDC_FEED_LIST)->GetCount(), 2);
    dlg.SaveFeedList();
    EXPECT_EQ(data.Read("podcast/podcast.txt"), file);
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

// What stands at a path, without following a link: enough to see that
// nothing was written over it or through it.
std::string Describe(const fs::path& path) {
    fs::file_status status = fs::symlink_status(path);
    if (fs::is_symlink(status)) {
        std::error_code unresolved;
        return "link to " + fs::read_symlink(path).string() +
               (fs::exists(path, unresolved) ? " (target exists)" : " (no target)");
    }
    if (fs::is_directory(status))
        return "folder";
    if (!fs::exists(status))
        return "nothing";
    std::ifstream in(path, std::ios::binary);
    return "file: " + std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(FeedListFile, UnreadableListIsNeverReplaced) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    std::vector<Case> cases = {
        // Opens, but every read fails.
        {"a folder in its place", [](const fs::path& p) { fs::create_directories(p); }},
        {"a link whose target is gone",
         [](const fs::path& p) { fs::create_symlink("elsewhere/podcast.txt", p); }},
        {"a link to itself", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }},
    };
    if (geteuid() != 0) {
        cases.push_back({"no read permission", [](const fs::path& p) {
                             std::ofstream(p) << "300\nhttp://mine/\n";
                             fs::permissions(p, fs::perms::owner_write);
                         }});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDataFolder fresh;
        ModalAnswerer answers;
        const fs::path list = fresh.File("podcast/podcast.txt");
        fs::create_directories(list.parent_path());
        c.make(list);
        const std::string before = Describe(list);

        CQuillonDlg dlg;
        ASSERT_TRUE(dlg.Create());
        EXPECT_EQ(answers.MessageTexts(), std::vector<std::string>{"The feed list cannot be read"});
        EXPECT_EQ(answers.Runs().size(), 1u) << "no welcome";
        EXPECT_EQ(dlg.GetListBox(IDC_FEED_LIST)->GetCount(), 0);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_MAX_SIZE), CString("300"));

        // Every command that saves leaves the file alone and says why.
        dlg.SetDlgItemText(IDC_FEED_URL, "http://typed/");
        for (int command : {IDC_ADD_FEED, IDC_REMOVE_FEED}) {
            dlg.SetDlgItemText(IDC_STATUS, "");
            ClickControl(dlg, command);
            EXPECT_EQ(dlg.GetDlgItemText(IDC_STATUS).ToUtf8(),
                      "The feed list was not saved: it could not be read at start");
            EXPECT_EQ(Describe(list), before);
        }
        dlg.CheckDlgButton(IDC_OFFLINE, BST_CHECKED);
        ClickControl(dlg, IDC_PODCAST);
        dlg.SaveFeedList();
        EXPECT_EQ(Describe(list), before);
        EXPECT_FALSE(fresh.Exists("podcast/podcast.txt.new"));
        EXPECT_FALSE(fresh.Exists("podcast/elsewhere"));
    }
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

TEST_F(FeedListFile, SaveKeepsPermissionsAndWritesThroughALink) {
    using P = fs::perms;
    struct Case {
        const char* name;
        std::vector<std::string> links;  // podcast/podcast.txt first, each to the next
        std::string file;                // where the list's bytes are
        P mode;
    };
    const Case cases[] = {
        {"private list", {}, "podcast/podcast.txt", P::owner_read | P::owner_write},
        {"group may read",
         {},
         "podcast/podcast.txt",
         P::owner_read | P::owner_write | P::group_read},
        {"link to a list kept elsewhere",
         {"podcast/podcast.txt"},
         "sync/podcast.txt",
         P::owner_read | P::owner_write},
        {"link to a link",
         {"podcast/podcast.txt", "sync/link.txt"},
         "sync/real/podcast.txt",
         P::owner_read | P::owner_write},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDataFolder fresh;
        ModalAnswerer answers;
        fresh.Write(c.file, "300\nhttp://token@a/\n");
        fs::permissions(fresh.File(c.file), c.mode);
        for (size_t i = 0; i < c.links.size(); ++i) {
            const std::string& next = i + 1 < c.links.size() ? c.links[i + 1] : c.file;
            fs::create_directories(fresh.File(c.links[i]).parent_path());
            fs::create_symlink(fs::relative(fresh.File(next), fresh.File(c.links[i]).parent_path()),
                               fresh.File(c.links[i]));
        }
        std::vector<fs::path> targets;
        for (const std::string& link : c.links)
            targets.push_back(fs::read_symlink(fresh.File(link)));

        CQuillonDlg dlg;
        ASSERT_TRUE(dlg.Create());
        dlg.SetDlgItemText(IDC_FEED_URL, "http://b/");
        ClickControl(dlg, IDC_ADD_FEED);

        EXPECT_EQ(fresh.Read(c.file), "300\nhttp://token@a/\nhttp://b/\n");
        EXPECT_EQ(fs::status(fresh.File(c.file)).permissions(), c.mode);
        for (size_t i = 0; i < c.links.size(); ++i) {
            EXPECT_TRUE(fs::is_symlink(fresh.File(c.links[i]))) << c.links[i];
            EXPECT_EQ(fs::read_symlink(fresh.File(c.links[i])), targets[i]);
        }
        for (const auto& entry : fs::recursive_directory_iterator(fresh.Path()))
            EXPECT_NE(entry.path().extension(), ".new") << entry.path();
    }
}

}  // namespace
