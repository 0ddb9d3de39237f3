/*
 * Drives the podcast directory from the main window's button to the feed it adds, against a
 * loopback HTTP server in place of the real service. OpenDirectory registers an action that runs
 * inside the modal dialog and must end it; after that the test checks the requests sent, the
 * stored biblio.txt and podcast.txt, and the main window's controls. The handler serves a
 * generated catalog, or body when that is set, and can be held back to look at the dialog in the
 * middle of a fetch. Failure tests point the service at an unused port or an error page.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QListView>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "directory/BiblioDlg.h"
#include "directory/ServiceBase.h"
#include "platform/qt/Widget.h"
#include "res/resource.h"
#include "tests/support/Clicks.h"
#include "tests/support/ServiceBaseForTesting.h"
#include "tests/support/Wait.h"
#include "tests/support/WindowTest.h"

namespace {

using Lines = std::vector<std::string>;

constexpr const char* kListingPath = "/podcast/biblio.php";
constexpr int kCatalogSize = 12;

// The newest `count` podcasts of a catalog of twelve, newest first.
std::string Listing(unsigned long count) {
    std::string body;
    // Counts down from 12 while fewer than count podcasts are written: a count of 10 gives 12 down
    // to 3, and 10000 gives all twelve. Each podcast is a title line and a URL line, and END
    // closes the listing without a line break.
    for (int i = kCatalogSize; i > 0 && static_cast<unsigned long>(kCatalogSize - i) < count; --i)
        body += "Podcast " + std::to_string(i) + "\nhttp://feeds.test/" + std::to_string(i) + "\n";
    return body + "END";
}

Lines Titles(int from, int to) {
    // Both ends are included, so Titles(12, 3) holds ten titles, matching Listing(10).
    Lines titles;
    for (int i = from; i >= to; --i)
        titles.push_back("Podcast " + std::to_string(i));
    return titles;
}

// The two rows the title list holds until a listing has been read.
const Lines kPlaceholders{"Wait for ...", "... Downloading database"};

// Opens the main window with two feeds and the service base pointing at the loopback server. The
// address is process-wide, so TearDown sets it back to the default for later tests.
class DirectoryDialog : public WindowTest {
protected:
    void SetUp() override {
        server.server().Get(
            kListingPath, [this](const httplib::Request& request, httplib::Response& response) {
                // Keeps the reply back until a test clears hold, which freezes the client in the
                // middle of its fetch.
                if (hold)
                    server.HoldUntil([this] { return !hold; });
                // The requested count matters only for the generated catalog; a body set by the
                // test is sent whatever Nread says.
                response.set_content(
                    body.empty() ? Listing(std::stoul(request.get_param_value("Nread"))) : body,
                    "text/plain");
            });
        server.Start();
        SetServiceBaseForTesting(server.url("").c_str());
        data.Write("podcast/podcast.txt", "300\nhttp://a.test/\nhttp://b.test/\n");
        Open();
        // Marks the episode list and the URL field, so that tests can tell whether the directory
        // touched them.
        Dlg().GetListBox(IDC_EPISODE_LIST)->AddString("an episode");
        Dlg().SetDlgItemText(IDC_FEED_URL, "typed");
    }
    void TearDown() override { SetServiceBaseForTesting(DefaultServiceBase()); }

    // Taps "|_|"; `action` runs once the directory is up and must end it.
    void OpenDirectory(const std::function<void(CBiblioDlg&)>& action) {
        int before = runs;
        // The handler keeps its own copy of action. The cast holds because this dialog id is the
        // one CBiblioDlg is opened with.
        modal.OnDialog(IDD_BIBLIO_DIALOG, [this, action](CDialog& d) {
            ++runs;
            action(static_cast<CBiblioDlg&>(d));
        });
        // The click returns once the modal dialog has ended, so runs can be checked right after
        // it.
        ClickControl(Dlg(), IDC_DIRECTORY);
        EXPECT_EQ(runs, before + 1) << "the directory ran once";
    }
    // The Nread of every listing request, in order.
    Lines Counts() const {
        Lines counts;
        for (const RecordedRequest& r : server.requests()) {
            EXPECT_EQ(r.path, kListingPath);
            // Keeps the query with its question mark: "/podcast/biblio.php?Nread=10" becomes
            // "?Nread=10".
            counts.push_back(r.target.substr(r.target.find('?')));
        }
        return counts;
    }
    Lines Feeds() { return ListEntries(Dlg(), IDC_FEED_LIST); }

    // Atomic because the server's handler reads it on its own thread while the test's thread
    // changes it.
    std::atomic<bool> hold{false};
    std::string body;  // served instead of the catalog when set
    int runs = 0;
};

// Every row of the listing it opens on lies inside the list's viewport, at
// the opening size and as the window grows, long titles and all.
TEST_F(DirectoryDialog, ShowsEveryRowItOpensOnAtAnySize) {
    body.clear();
    // Ten podcasts, as many as the opening count asks for, with titles wide enough to call for a
    // horizontal scroll bar that could hide the last row.
    for (int i = 10; i > 0; --i)
        body += "Podcast " + std::to_string(i) +
                " with a title longer than the list is wide\n"
                "http://feeds.test/" +
                std::to_string(i) + "\n";
    body += "END";
    OpenDirectory([&](CBiblioDlg& d) {
        auto* view = qobject_cast<QListView*>(WidgetOf(d.GetDlgItem(IDC_BIBLIO_TITLES)));
        QWidget* window = WidgetOf(d);
        ASSERT_EQ(view->model()->rowCount(), 10);
        const QSize opening = window->size();
        // Tries the opening size, then growth in height alone, then growth both ways.
        for (const QSize& size : {opening, opening + QSize(0, 40), opening + QSize(200, 200)}) {
            SCOPED_TRACE(size.height());
            window->resize(size);
            QCoreApplication::processEvents();
            // Rows are stacked downwards, so the tenth is the first to be cut off when the
            // viewport is too short.
            const QRect last = view->visualRect(view->model()->index(9, 0));
            EXPECT_TRUE(view->viewport()->rect().contains(last))
                << "row 10 at " << last.top() << ".." << last.bottom() << ", viewport "
                << view->viewport()->height() << " high";
            // Nothing below the list covers it.
            const QRect list = view->geometry();
            for (int id : {IDC_BIBLIO_STATUS, IDC_BIBLIO_ADD, IDC_BIBLIO_CANCEL}) {
                const QRect below = WidgetOf(d.GetDlgItem(id))->geometry();
                EXPECT_FALSE(list.intersects(below)) << id;
                EXPECT_TRUE(window->rect().contains(below)) << id;
            }
        }
        ClickControl(d, IDC_BIBLIO_CANCEL);
    });
}

TEST_F(DirectoryDialog, OpensOnTheLastTenAndFetchesEachCountChosen) {
    OpenDirectory([&](CBiblioDlg& d) {
        EXPECT_EQ(d.GetWindowText().ToUtf8(), "Connected to Veltara biblio");
        EXPECT_EQ(ListEntries(d, IDC_BIBLIO_TITLES), Titles(12, 3));
        EXPECT_FALSE(d.GetDlgItem(IDC_BIBLIO_URLS)->IsWindowVisible());
        // The URL list is hidden but filled in step with the titles: row 0 of each belongs to
        // podcast 12.
        EXPECT_EQ(ListEntries(d, IDC_BIBLIO_URLS).front(), "http://feeds.test/12");
        // The byte count covers the whole reply, including the closing END.
        EXPECT_EQ(d.GetDlgItemText(IDC_BIBLIO_STATUS).ToUtf8(),
                  "Downloaded " + std::to_string(Listing(10).size()) + " bytes");
        EXPECT_FALSE(d.GetDlgItem(IDC_BIBLIO_STATUS)->IsWindowEnabled());

        // The template's items, sorted; the opening selects "Last 10".
        CComboBox* count = d.GetComboBox(IDC_BIBLIO_COUNT);
        Lines items;
        for (int i = 0; i < count->GetCount(); ++i) {
            CString text;
            count->GetLBText(i, text);
            items.push_back(text.ToUtf8());
        }
        // Sorting puts "All" at index 0 and "Last 10", "Last 20" and "Last 50" at 1 to 3; the
        // indexes chosen below rely on it.
        EXPECT_EQ(items, (Lines{"All", "Last 10", "Last 20", "Last 50"}));
        EXPECT_EQ(count->GetCurSel(), 1);
        // One line tall, above the titles, though its rectangle runs down to
        // where the dropped list ends.
        QWidget* box = WidgetOf(d.GetDlgItem(IDC_BIBLIO_COUNT));
        QWidget* titles = WidgetOf(d.GetDlgItem(IDC_BIBLIO_TITLES));
        EXPECT_LT(box->geometry().bottom(), titles->geometry().top());
        EXPECT_TRUE(titles->mask().isEmpty()) << "nothing covers the titles";

        // Starts from index 1 and changes the selection at every step. It ends on "All", so the
        // full catalog is what stays in the list and in the file.
        for (int index : {2, 3, 1, 0}) {
            ChooseItem(d, IDC_BIBLIO_COUNT, index);
            EXPECT_EQ(count->GetCurSel(), index);
        }
        EXPECT_EQ(ListEntries(d, IDC_BIBLIO_TITLES), Titles(12, 1)) << "All";
        ClickControl(d, IDC_BIBLIO_CANCEL);
    });
    // The opening request comes first, followed by one for each choice. "All" is sent as a count
    // of 10000.
    EXPECT_EQ(Counts(),
              (Lines{"?Nread=10", "?Nread=20", "?Nread=50", "?Nread=10", "?Nread=10000"}));
    // Each fetch replaces the stored listing, so the file holds the last reply.
    EXPECT_EQ(data.Read("podcast/biblio.txt"), Listing(10000));

    // A new opening starts again from "Last 10".
    OpenDirectory([&](CBiblioDlg& d) {
        EXPECT_EQ(d.GetComboBox(IDC_BIBLIO_COUNT)->GetCurSel(), 1);
        EXPECT_EQ(ListEntries(d, IDC_BIBLIO_TITLES), Titles(12, 3));
        ClickControl(d, IDC_BIBLIO_CANCEL);
    });
    // The second opening fetches again rather than reusing the full listing on disk, which makes
    // six requests in all.
    EXPECT_EQ(Counts().back(), "?Nread=10");
    EXPECT_EQ(Counts().size(), 6u);
    // The listing's progress went to the directory's own status line.
    EXPECT_EQ(StatusTexts(), Lines{"Please wait.."});
    EXPECT_EQ(Feeds(), (Lines{"http://a.test/", "http://b.test/"}));
    EXPECT_TRUE(modal.MessageTexts().empty());
}

TEST_F(DirectoryDialog, ListsHoldPlaceholdersWhileAListingIsFetched) {
    // Sampled by a timer, which runs while the fetch waits for the server.
    Lines titlesSeen;
    // Starts as true, so the check below fails if the timer never got to see the window.
    bool shownDuringFetch = true;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] {
        // The action given to OpenDirectory runs only once the listing is in, so during the first
        // fetch the dialog has to be found by its title among the top-level windows.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->windowTitle() != "Connected to Veltara biblio")
                continue;
            QListView* view = nullptr;
            // The dialog holds a second list for the URLs; the accessible name picks out the
            // titles.
            for (auto* list : top->findChildren<QListView*>())
                if (list->accessibleName() == "Podcasts")
                    view = list;
            ASSERT_NE(view, nullptr);
            for (int row = 0; row < view->model()->rowCount(); ++row)
                titlesSeen.push_back(view->model()->index(row, 0).data().toString().toStdString());
            shownDuringFetch = top->isVisible();
            // Stopped after one look, so the rows are recorded once. Clearing hold then lets the
            // server answer and the opening go on.
            sample.stop();
            hold = false;
        }
    });
    // Has to be set before the directory opens, or the reply could arrive before the timer's first
    // look.
    hold = true;
    sample.start(5);
    OpenDirectory([&](CBiblioDlg& d) {
        EXPECT_EQ(titlesSeen, kPlaceholders);
        EXPECT_FALSE(shownDuringFetch) << "the window shows once the listing is in";
        EXPECT_EQ(ListEntries(d, IDC_BIBLIO_TITLES), Titles(12, 3));

        // Another count: the titles make way at once, the URLs wait for the load.
        ClickEntry(d, IDC_BIBLIO_TITLES, 0);
        Lines during;
        Lines urlsDuring;
        QTimer look;
        // Fires once, 20 ms after the start, while ChooseItem is still waiting for the held reply.
        // It also releases that reply, without which the fetch could not finish.
        look.setSingleShot(true);
        QObject::connect(&look, &QTimer::timeout, [&] {
            during = ListEntries(d, IDC_BIBLIO_TITLES);
            urlsDuring = ListEntries(d, IDC_BIBLIO_URLS);
            hold = false;
        });
        hold = true;
        look.start(20);
        ChooseItem(d, IDC_BIBLIO_COUNT, 2);
        EXPECT_EQ(during, kPlaceholders);
        // The ten URLs of the previous listing are still there while the titles already show
        // placeholders.
        ASSERT_EQ(urlsDuring.size(), 10u);
        EXPECT_EQ(urlsDuring.front(), "http://feeds.test/12");
        // "Last 20" asks for more than the catalog has, so all twelve come back.
        EXPECT_EQ(ListEntries(d, IDC_BIBLIO_TITLES), Titles(12, 1));
        // Row 0 was selected before the reload; the new listing must not inherit that selection.
        EXPECT_EQ(d.GetListBox(IDC_BIBLIO_TITLES)->GetCurSel(), -1);
        ClickControl(d, IDC_BIBLIO_CANCEL);
    });
}

TEST_F(DirectoryDialog, AddAppendsTheChosenFeedSavesAndSelectsIt) {
    // Adds the same podcast in two separate openings.
    for (int time = 1; time <= 2; ++time) {
        SCOPED_TRACE(time);
        OpenDirectory([&](CBiblioDlg& d) {
            // Row 2 of a list that starts at podcast 12 is podcast 10.
            ClickEntry(d, IDC_BIBLIO_TITLES, 2);
            EXPECT_EQ(d.GetDlgItemText(IDC_BIBLIO_STATUS).ToUtf8(), "http://feeds.test/10");
            ClickControl(d, IDC_BIBLIO_ADD);
        });
        EXPECT_EQ(Dlg().GetDlgItemText(IDC_FEED_URL).ToUtf8(), "http://feeds.test/10");
        // Two feeds sit at indexes 0 and 1, so the first addition is selected at 2 and the second
        // at 3.
        EXPECT_EQ(Dlg().GetListBox(IDC_FEED_LIST)->GetCurSel(), 1 + time);
    }
    // The same podcast twice is listed twice.
    EXPECT_EQ(Feeds(), (Lines{"http://a.test/", "http://b.test/", "http://feeds.test/10",
                              "http://feeds.test/10"}));
    EXPECT_EQ(data.Read("podcast/podcast.txt"),
              "300\nhttp://a.test/\nhttp://b.test/\nhttp://feeds.test/10\nhttp://feeds.test/10\n");
    // Adding a feed selects it but does not load its episodes.
    EXPECT_EQ(ListEntries(Dlg(), IDC_EPISODE_LIST), Lines{"an episode"});
    EXPECT_EQ(Status(), "Please wait..");
}

TEST_F(DirectoryDialog, EveryOtherEndingAddsNothing) {
    // The second entry's URL is the very word that the Cancel button leaves as its result, so
    // choosing it must add nothing either.
    body = "Podcast\nhttp://feeds.test/p\nNot a feed\nCANCEL\nEND";
    // end closes the dialog in its own way, and result is what m_strResult must hold afterwards.
    struct Way {
        const char* name;
        std::function<void(CBiblioDlg&)> end;
        const char* result;
    };
    const Way ways[] = {
        {"Cancel", [](CBiblioDlg& d) { ClickControl(d, IDC_BIBLIO_CANCEL); }, "CANCEL"},
        {"ADD with nothing selected", [](CBiblioDlg& d) { ClickControl(d, IDC_BIBLIO_ADD); }, ""},
        {"ADD after another count",
         [](CBiblioDlg& d) {
             // A row is selected first, but choosing another count reloads the list and drops the
             // selection, so ADD finds nothing chosen.
             ClickEntry(d, IDC_BIBLIO_TITLES, 0);
             ChooseItem(d, IDC_BIBLIO_COUNT, 3);
             ClickControl(d, IDC_BIBLIO_ADD);
         },
         ""},
        {"ADD on a URL that reads CANCEL",
         [](CBiblioDlg& d) {
             ClickEntry(d, IDC_BIBLIO_TITLES, 1);
             ClickControl(d, IDC_BIBLIO_ADD);
         },
         "CANCEL"},
        {"Enter on ADD with nothing selected",
         [](CBiblioDlg& d) {
             // With the focus on ADD, Enter presses that button instead of a default one.
             d.GetDlgItem(IDC_BIBLIO_ADD)->SetFocus();
             QTest::keyClick(WidgetOf(d), Qt::Key_Return);
         },
         ""},
        {"Enter on the title list",
         [](CBiblioDlg& d) {
             ClickEntry(d, IDC_BIBLIO_TITLES, 0);
             QTest::keyClick(WidgetOf(d.GetDlgItem(IDC_BIBLIO_TITLES)), Qt::Key_Return);
             // If Enter did not close the dialog, the modal loop would go on waiting; the failure
             // is recorded and the dialog ended by hand.
             if (WidgetOf(d)->isVisible()) {
                 ADD_FAILURE() << "Enter left the directory open";
                 d.EndDialog(0);
             }
         },
         ""},
        {"Escape",
         [](CBiblioDlg& d) {
             // A row is selected before closing, to show that a mere selection is not taken as a
             // choice.
             ClickEntry(d, IDC_BIBLIO_TITLES, 0);
             QTest::keyClick(WidgetOf(d), Qt::Key_Escape);
         },
         ""},
        {"close button",
         [](CBiblioDlg& d) {
             ClickEntry(d, IDC_BIBLIO_TITLES, 0);
             WidgetOf(d)->close();
         },
         ""},
        {"OK command", [](CBiblioDlg& d) { d.OnOK(); }, ""},
    };
    const std::string file = data.Read("podcast/podcast.txt");
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // A value that no ending produces, so an empty result is known to come from the dialog.
        CString result = "unset";
        OpenDirectory([&](CBiblioDlg& d) {
            way.end(d);
            // Read inside the action, while the dialog object still exists.
            result = d.m_strResult;
        });
        // Whatever the result, the feed list, its file, the typed URL and the selection all have
        // to be as they were before.
        EXPECT_EQ(result.ToUtf8(), way.result);
        EXPECT_EQ(Feeds(), (Lines{"http://a.test/", "http://b.test/"}));
        EXPECT_EQ(data.Read("podcast/podcast.txt"), file);
        EXPECT_EQ(Dlg().GetDlgItemText(IDC_FEED_URL).ToUtf8(), "typed");
        EXPECT_EQ(Dlg().GetListBox(IDC_FEED_LIST)->GetCurSel(), -1);
    }
    EXPECT_EQ(Status(), "Please wait..");
}

TEST_F(DirectoryDialog, RefusedWithoutSharing) {
    // Without the share box ticked, the button only sets a status text: no dialog opens, no
    // request goes out and no listing is written.
    Dlg().CheckDlgButton(IDC_SHARE, BST_UNCHECKED);
    ClickControl(Dlg(), IDC_DIRECTORY);
    EXPECT_EQ(Status(), "Not allowed if you don t share");
    EXPECT_TRUE(modal.Runs().empty()) << "no dialog, no message";
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(data.Exists("podcast/biblio.txt"));
    EXPECT_EQ(Feeds(), (Lines{"http://a.test/", "http://b.test/"}));
}

TEST_F(DirectoryDialog, ServiceDownShowsTheListingFetchedBefore) {
    // A second server beside the fixture's, which answers each listing request with status 500 and
    // an HTML page.
    LoopbackServer failing;
    failing.server().Get(kListingPath, [](const httplib::Request&, httplib::Response& r) {
        r.status = 500;
        r.set_content("<html>Internal error</html>", "text/html");
    });
    failing.Start();
    struct Service {
        const char* name;
        std::string base;
        std::string message;
    };
    // Nothing listens on this port, so connecting to it is refused.
    const int unused = UnusedLoopbackPort();
    const Service services[] = {
        {"refused", "http://127.0.0.1:" + std::to_string(unused),
         "HttpSendRequest failed: 12029\nThe server refused the connection or cannot be reached."},
        {"error page", failing.url(""), "HTTP error 500\n500 Internal Server Error"},
    };
    const std::string earlier = "Old show\nhttp://old.test/feed\nEND";
    for (const Service& service : services) {
        SCOPED_TRACE(service.name);
        // A fresh answerer for each round, so its runs and messages count from zero.
        ModalAnswerer answers;
        // Written anew in each round, so neither case depends on what the other left.
        data.Write("podcast/biblio.txt", earlier);
        SetServiceBaseForTesting(service.base.c_str());
        answers.OnDialog(IDD_BIBLIO_DIALOG, [&](CDialog& d) {
            EXPECT_EQ(ListEntries(d, IDC_BIBLIO_TITLES), Lines{"Old show"});
            ClickControl(d, IDC_BIBLIO_CANCEL);
        });
        ClickControl(Dlg(), IDC_DIRECTORY);
        // The error message and then the directory itself, which still opens on the stored
        // listing.
        ASSERT_EQ(answers.Runs().size(), 2u);
        EXPECT_EQ(answers.MessageTexts(), Lines{service.message});
        // The error page must not replace the listing fetched earlier.
        EXPECT_EQ(data.Read("podcast/biblio.txt"), earlier);
    }
}

TEST_F(DirectoryDialog, NoDirectoryFileKeepsThePlaceholders) {
    // With no earlier biblio.txt to fall back on, the failed request is followed by a second
    // message that there is no content.
    SetServiceBaseForTesting(("http://127.0.0.1:" + std::to_string(UnusedLoopbackPort())).c_str());
    OpenDirectory([&](CBiblioDlg& d) {
        EXPECT_EQ(ListEntries(d, IDC_BIBLIO_TITLES), kPlaceholders);
        // A placeholder is no podcast: it shows no URL, and ADD adds nothing.
        ClickEntry(d, IDC_BIBLIO_TITLES, 1);
        // The placeholders have no URLs behind them, so selecting one leaves the status line
        // empty.
        EXPECT_EQ(d.GetDlgItemText(IDC_BIBLIO_STATUS).ToUtf8(), "");
        ClickControl(d, IDC_BIBLIO_ADD);
    });
    EXPECT_EQ(modal.MessageTexts(), (Lines{"HttpSendRequest failed: 12029\nThe server refused the "
                                           "connection or cannot be reached.",
                                           "Content cant be downloaded"}));
    EXPECT_EQ(Feeds(), (Lines{"http://a.test/", "http://b.test/"}));
}

TEST_F(DirectoryDialog, UnreadableDirectoryFileIsReported) {
    // A folder in the file's place opens but cannot be read.
    SetServiceBaseForTesting(("http://127.0.0.1:" + std::to_string(UnusedLoopbackPort())).c_str());
    // Writing a file below biblio.txt turns that name into a folder.
    data.Write("podcast/biblio.txt/inside", "");
    OpenDirectory([&](CBiblioDlg& d) {
        // Differs from a missing file: here the placeholders are gone and the list is empty.
        EXPECT_TRUE(ListEntries(d, IDC_BIBLIO_TITLES).empty());
        ClickControl(d, IDC_BIBLIO_CANCEL);
    });
    EXPECT_EQ(modal.MessageTexts(), (Lines{"HttpSendRequest failed: 12029\nThe server refused the "
                                           "connection or cannot be reached.",
                                           "Content cant be downloaded"}));
}

TEST_F(DirectoryDialog, TitleShownAsTheServerWroteIt) {
    // Single bytes of Windows-1252: E9 is é, 80 the euro sign, AB and BB the angle quotes. The
    // literal is split after \xAB because the d of "direct" is a hex digit and would be read as
    // part of the escape.
    body =
        "Caf\xE9 \x80 \xAB"
        "direct\xBB\nhttp://feeds.test/caf\xE9\nEND";
    OpenDirectory([&](CBiblioDlg& d) {
        auto* view = qobject_cast<QListView*>(WidgetOf(d.GetDlgItem(IDC_BIBLIO_TITLES)));
        EXPECT_EQ(view->model()->index(0, 0).data().toString().toStdString(),
                  "Caf\u00E9 \u20AC \u00ABdirect\u00BB");
        ClickEntry(d, IDC_BIBLIO_TITLES, 0);
        ClickControl(d, IDC_BIBLIO_ADD);
    });
    EXPECT_EQ(data.Read("podcast/biblio.txt"), body) << "stored byte for byte";
    // In memory the é is Unicode, two bytes in UTF-8; podcast.txt below gets it back as the single
    // byte E9 that the server sent.
    EXPECT_EQ(Feeds().back(), "http://feeds.test/caf\u00E9");
    EXPECT_EQ(data.Read("podcast/podcast.txt"),
              "300\nhttp://a.test/\nhttp://b.test/\nhttp://feeds.test/caf\xE9\n");
}

}  // namespace
