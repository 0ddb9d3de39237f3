/*
 * Checks how a tap on "podcast" reads a feed's cached copy while the window is offline. Each test
 * writes podcast/N.txt, where N is the feed's position in the list, and taps. The scan fills the
 * episode list and the dialog's m_strTitle, and leaves the chosen enclosure in two globals:
 * g_strEpisodeUrl for its address and g_szEpisodePath for the file it would be saved to. Which
 * enclosure is chosen depends on the entry selected in the episode list before the tap, so the
 * tests set that selection with care.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QListView>
#include <cstring>

#include "app/QuillonApp.h"
#include "episodes/EpisodeDownload.h"
#include "platform/Thread.h"
#include "platform/qt/Widget.h"
#include "res/resource.h"
#include "tests/support/WindowTest.h"

namespace {

// Offline, so a tap on "podcast" only scans the cached copy.
class FeedScan : public WindowTest {
protected:
    // The list file has to exist before the window opens. The two globals outlive a test, so they
    // are cleared here; otherwise a scan that chose nothing could seem to pass or fail on an
    // earlier test's values.
    void SetUp() override {
        data.Write("podcast/podcast.txt",
                   "300\nhttp://feeds.test/a\nhttp://feeds.test/b\nhttp://feeds.test/c\n");
        Open();
        Dlg().CheckDlgButton(IDC_OFFLINE, BST_CHECKED);
        g_strEpisodeUrl.Empty();
        std::memset(g_szEpisodePath, 0, sizeof g_szEpisodePath);
    }
    std::vector<std::string> Episodes() { return ListEntries(Dlg(), IDC_EPISODE_LIST); }
    void Tap() { Dlg().Dispatch(Notify::Clicked, IDC_PODCAST); }
};

// Title and enclosure stand on separate lines, title first, because the scan goes line by line and
// gives an enclosure the last title it has seen.
std::string Item(const std::string& title, const std::string& url) {
    return "<item>\n<title>" + title + "</title>\n<enclosure url=\"" + url +
           "\" length=\"1\" type=\"audio/mpeg\"/>\n</item>\n";
}

TEST_F(FeedScan, ReadsTitlesAndEnclosuresLineByLine) {
    // 495 blanks and "<enc" fill a piece of 499 bytes, so "losure" starts the next one. Neither
    // piece holds the whole tag, and the enclosure is expected not to be found.
    const std::string cut = std::string(495, ' ') + "<enclosure url=\"http://e/cut.mp3\"/>\n";
    struct Case {
        const char* name;
        std::string feed;
        // Titles as listed, one for each enclosure. An enclosure with no item title before it
        // takes the channel's, and with no title at all it is listed as "".
        std::vector<std::string> episodes;
        std::string url;
        std::string channelTitle;  // m_strTitle afterwards ("Earlier" when the feed has none)
        // Feed number, entry number, then the URL's last three characters as the ending, with "/"
        // and "\" turned into "_": "a\b" gives "1_0.a_b". A URL shorter than four characters, or
        // no enclosure, gives "txt".
        std::string path;
    };
    // Bytes are read as UTF-8 unless the XML declaration names another encoding. ISO-8859-1 is
    // read as Windows-1252, so \x96 becomes a dash. In undeclared text just the invalid bytes fall
    // back: \x80 becomes the euro sign while \xC3\xA9 stays one letter. In the cut character case,
    // 19 bytes of title and 478 blanks make 497, so a piece ends after two of the three bytes of
    // \xE2\x80\x99, and the titles after it must still decode correctly.
    const Case cases[] = {
        {"ordinary feed",
         "<rss><channel>\n<title>Show</title>\n" + Item("Ep 1", "http://e/1.mp3") +
             Item("Ep 2", "http://e/2.mp3") + "</channel></rss>\n",
         {"Ep 1", "Ep 2"},
         "http://e/1.mp3",
         "Show",
         "\\podcast\\1_0.mp3"},
        {"tag cut by the 499-byte boundary",
         "<title>Show</title>\n" + cut,
         {},
         "",
         "Show",
         "\\podcast\\1_0.txt"},
        {"title closing in the next piece",
         "<title>" + std::string(600, 'a') + "</title>\n<enclosure url=\"http://e/x.mp3\"/>\n",
         {""},
         "http://e/x.mp3",
         "",
         "\\podcast\\1_0.mp3"},
        {"enclosure before its item's title",
         "<title>Show</title>\n<item><title>A</title>\n<enclosure url=\"http://e/a.mp3\"/>\n"
         "<item><enclosure url=\"http://e/b.mp3\"/>\n<title>B</title>\n",
         {"A", "A"},
         "http://e/a.mp3",
         "Show",
         "\\podcast\\1_0.mp3"},
        {"single-quoted url",
         "<title>S</title>\n<enclosure url='http://e/q.ogg' length='1'/>\n",
         {"S"},
         "http://e/q.ogg",
         "S",
         "\\podcast\\1_0.ogg"},
        {"length before url",
         "<title>S</title>\n<enclosure length=\"12\" type=\"audio/mpeg\" "
         "url=\"http://e/l.mp3\"/>\n",
         {"S"},
         "http://e/l.mp3",
         "S",
         "\\podcast\\1_0.mp3"},
        {"upper-case tags",
         "<TITLE>S</TITLE>\n<ENCLOSURE URL=\"http://e/u.mp3\"/>\n",
         {},
         "",
         "Earlier",
         "\\podcast\\1_0.txt"},
        {"CDATA titles",
         "<title><![CDATA[Big & Small]]></title>\n<item><title><![CDATA[Ep <1>]]></title>\n"
         "<enclosure url=\"http://e/c.mp3\"/>\n",
         {"Ep <1>"},
         "http://e/c.mp3",
         "Big & Small",
         "\\podcast\\1_0.mp3"},
        {"no title at all",
         "<enclosure url=\"http://e/n.mp3\"/>\n",
         {""},
         "http://e/n.mp3",
         "Earlier",
         "\\podcast\\1_0.mp3"},
        {"no enclosure at all",
         "<title>Quiet</title>\n<item><title>Talk</title></item>\n",
         {},
         "",
         "Quiet",
         "\\podcast\\1_0.txt"},
        {"CRLF lines",
         "<title>Show</title>\r\n<item><title>Ep</title>\r\n<enclosure "
         "url=\"http://e/r.m4a\"/>\r\n",
         {"Ep"},
         "http://e/r.m4a",
         "Show",
         "\\podcast\\1_0.m4a"},
        {"UTF-8 without a declaration",
         "<rss>\n<title>Caf\xC3\xA9 \xE2\x80\x99 \xE6\x97\xA5\xE6\x9C\xAC</title>\n"
         "<enclosure url=\"http://e/\xC3\xA9t\xC3\xA9.mp3\"/>\n",
         {"Caf\xC3\xA9 \xE2\x80\x99 \xE6\x97\xA5\xE6\x9C\xAC"},
         "http://e/\xC3\xA9t\xC3\xA9.mp3",
         "Caf\xC3\xA9 \xE2\x80\x99 \xE6\x97\xA5\xE6\x9C\xAC",
         "\\podcast\\1_0.mp3"},
        {"UTF-8 declared",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<title>Show \xF0\x9F\x8E\xA7</title>\n"
         "<item><title>\xC3\x89pisode</title>\n<enclosure url=\"http://e/d.mp3\"/>\n",
         {"\xC3\x89pisode"},
         "http://e/d.mp3",
         "Show \xF0\x9F\x8E\xA7",
         "\\podcast\\1_0.mp3"},
        {"Windows-1252 declared",
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n"
         "<title>Caf\xE9 \x92 \xC3\xA9</title>\n<enclosure url=\"http://e/w.mp3\"/>\n",
         {"Caf\xC3\xA9 \xE2\x80\x99 \xC3\x83\xC2\xA9"},
         "http://e/w.mp3",
         "Caf\xC3\xA9 \xE2\x80\x99 \xC3\x83\xC2\xA9",
         "\\podcast\\1_0.mp3"},
        {"ISO-8859-1 declared",
         "<?xml version='1.0' encoding='ISO-8859-1'?><rss>\n"
         "<title>\xC0 la \xE9pisode \x96 \xC3\xA9</title>\n<enclosure url=\"http://e/i.mp3\"/>\n",
         {"\xC3\x80 la \xC3\xA9pisode \xE2\x80\x93 \xC3\x83\xC2\xA9"},
         "http://e/i.mp3",
         "\xC3\x80 la \xC3\xA9pisode \xE2\x80\x93 \xC3\x83\xC2\xA9",
         "\\podcast\\1_0.mp3"},
        {"invalid UTF-8 falls back to Windows-1252 for those bytes",
         "<title>Caf\xE9 \x80 \xC3\xA9 \xC0\xAF</title>\n<enclosure url=\"http://e/w.mp3\"/>\n",
         {"Caf\xC3\xA9 \xE2\x82\xAC \xC3\xA9 \xC3\x80\xC2\xAF"},
         "http://e/w.mp3",
         "Caf\xC3\xA9 \xE2\x82\xAC \xC3\xA9 \xC3\x80\xC2\xAF",
         "\\podcast\\1_0.mp3"},
        {"character cut by the 499-byte boundary",
         "<title>Show</title>" + std::string(478, ' ') +
             "\xE2\x80\x99<title>\xE2\x80\x99s</title><enclosure url=\"http://e/a.mp3\"/>\n" +
             std::string(498, ' ') +
             "\xC3\xA9<title>\xC3\xA9t\xC3\xA9</title><enclosure url=\"http://e/b.mp3\"/>\n",
         {"\xE2\x80\x99s", "\xC3\xA9t\xC3\xA9"},
         "http://e/a.mp3",
         "Show",
         "\\podcast\\1_0.mp3"},
        {"entities",
         "<title>Q&amp;A</title>\n<enclosure url=\"http://e/e.mp3?a=1&amp;id=7\"/>\n",
         {"Q&A"},
         "http://e/e.mp3?a=1&id=7",
         "Q&A",
         "\\podcast\\1_0.d=7"},
        {"ending that would name a folder",
         "<enclosure url=\"http://e/x?p=/..\"/>\n",
         {""},
         "http://e/x?p=/..",
         "Earlier",
         "\\podcast\\1_0._.."},
        {"backslash in the ending",
         "<enclosure url=\"http://e/a\\b\"/>\n",
         {""},
         "http://e/a\\b",
         "Earlier",
         "\\podcast\\1_0.a_b"},
        {"URL shorter than four characters",
         "<enclosure url=\"a.b\"/>\n",
         {""},
         "a.b",
         "Earlier",
         "\\podcast\\1_0.txt"},
        {"last line is an enclosure",
         "<title>T</title>\n<enclosure url=\"http://e/z.mp3\"/>\n",
         {"T"},
         "http://e/z.mp3",
         "T",
         "\\podcast\\1_0.mp3"},
        {"empty file", "", {}, "", "Earlier", "\\podcast\\1_0.txt"},
    };
    // Feed 1 is used throughout, which is why the expected paths start with "1_".
    Dlg().GetListBox(IDC_FEED_LIST)->SetCurSel(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        data.Write("podcast/1.txt", c.feed);
        // One window serves all cases. Emptying the list also drops its selection, so the scan
        // chooses entry 0. "Earlier" marks a title that the feed did not replace. g_strEpisodeUrl
        // is deliberately not reset: the cases that expect "" show that the scan itself clears it.
        Dlg().GetListBox(IDC_EPISODE_LIST)->ResetContent();
        Dlg().m_strTitle = "Earlier";
        Tap();
        EXPECT_EQ(Episodes(), c.episodes);
        EXPECT_EQ(g_strEpisodeUrl.ToUtf8(), c.url);
        EXPECT_EQ(Dlg().m_strTitle.ToUtf8(), c.channelTitle);
        EXPECT_EQ(std::string(g_szEpisodePath), c.path);
        // After a scan the chosen entry is selected; an empty list has no selection, which reads
        // as -1.
        EXPECT_EQ(Dlg().GetListBox(IDC_EPISODE_LIST)->GetCurSel(), c.episodes.empty() ? -1 : 0);
    }
    EXPECT_EQ(Status(), "Please Wait..") << "offline, nothing replaces it";
    EXPECT_EQ(AfxRunningWorkerThreads(), 0) << "offline starts no download";
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(modal.Runs().empty());
}

// The selection is matched against the enclosures counted from the start of the file, not against
// the text of the entries. With nothing or entry 0 selected the list is started again; with a
// later entry selected the new titles are added after the old ones.
TEST_F(FeedScan, SelectionDecidesTheEnclosureAndWhetherTheListStarts) {
    std::string feed = "<title>Show</title>\n";
    for (int i = 0; i < 5; ++i)
        feed += Item("Ep " + std::to_string(i), "http://e/" + std::to_string(i) + ".mp3");
    data.Write("podcast/2.txt", feed);
    Dlg().GetListBox(IDC_FEED_LIST)->SetCurSel(2);
    Tap();
    ASSERT_EQ(Episodes().size(), 5u);
    EXPECT_EQ(std::string(g_szEpisodePath), "\\podcast\\2_0.mp3");

    // Entry 3 selected: the old entries stay, a second copy follows, and the
    // fourth enclosure is the one chosen.
    Dlg().GetListBox(IDC_EPISODE_LIST)->SetCurSel(3);
    Tap();
    EXPECT_EQ(Episodes().size(), 10u);
    // Entries 0 to 4 are from the first scan, so the second copy begins at index 5.
    EXPECT_EQ(Episodes()[5], "Ep 0");
    EXPECT_EQ(g_strEpisodeUrl.ToUtf8(), "http://e/3.mp3");
    EXPECT_EQ(std::string(g_szEpisodePath), "\\podcast\\2_3.mp3");
    EXPECT_EQ(Dlg().GetListBox(IDC_EPISODE_LIST)->GetCurSel(), 3);

    // Entry 0 selected: the list starts again and shows each enclosure once.
    Dlg().GetListBox(IDC_EPISODE_LIST)->SetCurSel(0);
    Tap();
    EXPECT_EQ(Episodes().size(), 5u);
    EXPECT_EQ(g_strEpisodeUrl.ToUtf8(), "http://e/0.mp3");

    // More selected than the feed has: nothing chosen.
    Dlg().GetListBox(IDC_EPISODE_LIST)->SetCurSel(4);
    // Entry 4 would need a fifth enclosure, but the feed now has one. The URL ends up empty
    // instead of keeping the previous address, and the path still carries the number 4, with "txt"
    // for its ending.
    data.Write("podcast/2.txt", "<title>Show</title>\n" + Item("Only", "http://e/only.mp3"));
    Tap();
    EXPECT_EQ(g_strEpisodeUrl.ToUtf8(), "");
    EXPECT_EQ(std::string(g_szEpisodePath), "\\podcast\\2_4.txt");
}

// With no entry selected the list box reports -1, and that number goes into both file names
// unchanged: the copy is read from -1.txt and the episode's path starts with "-1_".
TEST_F(FeedScan, NoFeedSelectedUsesIndexMinusOne) {
    data.Write("podcast/-1.txt", Item("Loose", "http://e/loose.mp3"));
    Dlg().SetDlgItemText(IDC_FEED_URL, "http://feeds.test/typed");
    Tap();
    EXPECT_EQ(Episodes(), std::vector<std::string>{"Loose"});
    EXPECT_EQ(std::string(g_szEpisodePath), "\\podcast\\-1_0.mp3");
}

// A missing copy differs from an empty one. An empty file is scanned and clears g_strEpisodeUrl; a
// missing one stops with a message before the list or the URL is changed.
TEST_F(FeedScan, MissingCacheSaysSoAndTouchesNothing) {
    Dlg().GetListBox(IDC_FEED_LIST)->SetCurSel(0);
    Dlg().GetListBox(IDC_EPISODE_LIST)->AddString("kept");
    g_strEpisodeUrl = "http://e/before.mp3";
    Tap();
    EXPECT_EQ(modal.MessageTexts(), std::vector<std::string>{"Content not yet downloaded"});
    EXPECT_EQ(Episodes(), std::vector<std::string>{"kept"});
    EXPECT_EQ(g_strEpisodeUrl.ToUtf8(), "http://e/before.mp3");
}

TEST_F(FeedScan, TapSavesTheFeedListFirst) {
    // The Max Size field is saved as the first line of podcast.txt, so 42 replaces 300 while the
    // feeds stay in order. The empty copy written next keeps the tap from ending in the message
    // about missing content.
    Dlg().SetDlgItemText(IDC_MAX_SIZE, "42");
    data.Write("podcast/0.txt", "");
    Dlg().GetListBox(IDC_FEED_LIST)->SetCurSel(0);
    Tap();
    EXPECT_EQ(data.Read("podcast/podcast.txt"),
              "42\nhttp://feeds.test/a\nhttp://feeds.test/b\nhttp://feeds.test/c\n");
}

TEST_F(FeedScan, ControlCharactersShowAsSpacesAndStayInTheText) {
    // Covers a tab and a line feed written as references, a raw \x01, the byte \x81, which is not
    // valid UTF-8 and is kept as U+0081, and the line separator U+2028.
    data.Write("podcast/0.txt", "<title>Show&#9;Two\x01</title>\n" +
                                    Item("Line&#10;feed\x81tab&#x2028;x", "http://e/1.mp3"));
    Dlg().GetListBox(IDC_FEED_LIST)->SetCurSel(0);
    Tap();
    EXPECT_EQ(Episodes(), std::vector<std::string>{"Line\nfeed\xC2\x81tab\xE2\x80\xA8x"})
        << "stored as read";
    EXPECT_EQ(Dlg().m_strTitle.ToUtf8(), "Show\tTwo\x01");
    auto* view = qobject_cast<QListView*>(WidgetOf(Dlg().GetDlgItem(IDC_EPISODE_LIST)));
    // Runs pending Qt events first, so that work queued for the view is done before its rows are
    // read.
    QCoreApplication::processEvents();
    ASSERT_EQ(view->model()->rowCount(), 1);
    QModelIndex row = view->model()->index(0, 0);
    // The line feed, U+0081 and U+2028 each show as one space. The accessible text has to match,
    // so a screen reader gets the same words as the screen, while the list box's own text above
    // keeps the characters.
    EXPECT_EQ(row.data(Qt::DisplayRole).toString().toStdString(), "Line feed tab x");
    EXPECT_EQ(row.data(Qt::AccessibleTextRole).toString().toStdString(), "Line feed tab x");
}

}  // namespace
