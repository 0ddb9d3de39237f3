/*
 * Drives the dialog from a tap on IDC_PODCAST to its results: the cached feed, the episode list,
 * the downloaded file, the report to the directory service and the status line. SetUp registers
 * the answers, starts the server, points the service base at it, writes podcast.txt and then opens
 * the dialog, in that order. A test picks or types a feed, taps, and waits in Finished() until no
 * worker thread runs before it reads files, requests or message boxes. Files are named after the
 * list selections: feed 2 is cached as 2.txt and its first episode becomes 2_0 with the ending of
 * its URL.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>
#include <QApplication>

#include <atomic>
#include <ctime>

#include "app/QuillonApp.h"
#include "directory/ServiceBase.h"
#include "episodes/EpisodeDownload.h"
#include "platform/Thread.h"
#include "res/resource.h"
#include "tests/support/Clicks.h"
#include "tests/support/PrivateFeedReports.h"
#include "tests/support/ServiceBaseForTesting.h"
#include "tests/support/Wait.h"
#include "tests/support/WindowTest.h"

namespace {

// Reports are recognised by this path alone; the query with the feed and its title is checked
// through the request's target.
constexpr const char* kReport = "/podcast/loginfo/loginfo.php";

// The whole road over loopback: the feed, its episodes and the directory
// service are all served by the test's own server.
class MainRoad : public WindowTest {
protected:
    void SetUp() override {
        // Feed() is called when a request arrives, not at registration, so its episode addresses
        // are taken after the server has started.
        server.server().Get("/feed.xml", [this](const httplib::Request&, httplib::Response& r) {
            r.set_content(Feed(), "application/rss+xml");
        });
        server.server().Get("/quiet.xml", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("<rss><channel><title>Quiet</title></channel></rss>\n", "text/xml");
        });
        // Each body names its own path, so a downloaded file shows which episode it came from.
        for (const char* path : {"/ep/a.mp3", "/ep/b.m4a", "/ep/c"}) {
            server.server().Get(path, [path](const httplib::Request&, httplib::Response& r) {
                r.set_content(std::string("audio of ") + path, "audio/mpeg");
            });
        }
        // Sends its first block, then waits until a test sets release; this keeps a download
        // running for as long as the test needs.
        ServeHeld(server, "/ep/long.mp3", longBody, 4096, [this] { return release.load(); });
        server.server().Get(kReport, [](const httplib::Request&, httplib::Response& r) {
            r.set_content("logged", "text/plain");
        });
        server.Start();
        SetServiceBaseForTesting(server.url("").c_str());
        // The feeds start on the second line, so the server's own feed has list index 2. The
        // dialog takes its list from this file when it opens, so the file must be there before
        // Open().
        data.Write("podcast/podcast.txt", "300\nhttp://feeds.test/one\nhttp://feeds.test/two\n" +
                                              server.url("/feed.xml") + "\n");
        Open();
    }
    // The service base outlives the fixture, so without this later tests would go on using this
    // server's address.
    void TearDown() override { SetServiceBaseForTesting(DefaultServiceBase()); }

    std::shared_ptr<std::string> longBody = std::make_shared<std::string>(PatternBody(40000));
    // Written by the test while the server's handler reads it, hence atomic.
    std::atomic<bool> release{false};

    // The three enclosures differ on purpose: url first, url after another attribute, and a url
    // with a query. The text must come out the same on each call, because tests compare it with
    // the cached file byte for byte.
    std::string Feed() const {
        return "<?xml version=\"1.0\"?>\n<rss><channel>\n<title>The Show</title>\n"
               "<item><title>Alpha</title>\n<enclosure url=\"" +
               server.url("/ep/a.mp3") +
               "\" length=\"1\" type=\"audio/mpeg\"/></item>\n"
               "<item><title>Beta</title>\n<enclosure type=\"audio/mp4\" url=\"" +
               server.url("/ep/b.m4a") +
               "\"/></item>\n"
               "<item><title>Gamma</title>\n<enclosure url=\"" +
               server.url("/ep/c?id=7") + "\"/></item>\n</channel></rss>\n";
    }
    std::vector<RecordedRequest> Reports() const {
        std::vector<RecordedRequest> reports;
        for (const auto& r : server.requests())
            if (r.path == kReport)
                reports.push_back(r);
        return reports;
    }
    // Waits for all worker threads of the process, not just the download, so the feed fetch and
    // the report have ended too.
    bool Finished() {
        return WaitUntil([] { return AfxRunningWorkerThreads() == 0; });
    }
};

// One tap does it all: the feed goes to 2.txt, its titles into the list, the first episode is
// selected and downloaded, and the report's answer is stored in reg.txt.
TEST_F(MainRoad, TapFetchesListsDownloadsAndReports) {
    ClickEntry(Dlg(), IDC_FEED_LIST, 2);
    EXPECT_EQ(Dlg().GetDlgItemText(IDC_FEED_URL).ToUtf8(), server.url("/feed.xml"));
    ClickControl(Dlg(), IDC_PODCAST);
    ASSERT_TRUE(Finished());

    EXPECT_EQ(data.Read("podcast/2.txt"), Feed());
    CListBox* episodes = Dlg().GetListBox(IDC_EPISODE_LIST);
    ASSERT_EQ(episodes->GetCount(), 3);
    EXPECT_EQ(episodes->GetText(0).ToUtf8(), "Alpha");
    EXPECT_EQ(episodes->GetText(2).ToUtf8(), "Gamma");
    EXPECT_EQ(episodes->GetCurSel(), 0);
    EXPECT_TRUE(WaitUntil([&] { return data.Read("podcast/2_0.mp3") == "audio of /ep/a.mp3"; }));
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    // The feed's address goes into the query as it is, while the title is percent-encoded: "The
    // Show" becomes "The%20Show".
    EXPECT_EQ(reports[0].target,
              std::string(kReport) + "?pod=" + server.url("/feed.xml") + "&titrenom=The%20Show");
    EXPECT_EQ(data.Read("podcast/reg.txt"), "logged");
    EXPECT_EQ(Dlg().m_strTitle.ToUtf8(), "The Show");

    // The next episodes keep their endings: .m4a, and a query's last three.
    ClickEntry(Dlg(), IDC_EPISODE_LIST, 1);
    ClickControl(Dlg(), IDC_PODCAST);
    ASSERT_TRUE(Finished());
    EXPECT_TRUE(WaitUntil([&] { return data.Read("podcast/2_1.m4a") == "audio of /ep/b.m4a"; }));
    ClickEntry(Dlg(), IDC_EPISODE_LIST, 2);
    ClickControl(Dlg(), IDC_PODCAST);
    ASSERT_TRUE(Finished());
    // The address ends in "/ep/c?id=7"; its last three characters, "d=7", become the ending, which
    // gives 2_2.d=7.
    EXPECT_TRUE(WaitUntil([&] { return data.Read("podcast/2_2.d=7") == "audio of /ep/c"; }));
    // Three taps, three reports: a tap that downloads a later episode from the list is reported as
    // well.
    EXPECT_EQ(Reports().size(), 3u);
    EXPECT_TRUE(modal.Runs().empty());
}

TEST_F(MainRoad, OfflineSendsNothingAtAll) {
    // Offline, the cached copy is the only source for the list, so it has to exist before the feed
    // is chosen.
    data.Write("podcast/2.txt", Feed());
    Dlg().CheckDlgButton(IDC_OFFLINE, BST_CHECKED);
    ClickEntry(Dlg(), IDC_FEED_LIST, 2);  // offline: the choice lists at once
    EXPECT_EQ(Dlg().GetListBox(IDC_EPISODE_LIST)->GetCount(), 3);
    ClickControl(Dlg(), IDC_PODCAST);
    // Still 3 and not 6: the list is emptied before the copy is scanned again.
    EXPECT_EQ(Dlg().GetListBox(IDC_EPISODE_LIST)->GetCount(), 3)
        << "selection 0 starts the list again";
    // Checked right after the click without waiting, so the offline tap must not leave a worker
    // running.
    EXPECT_EQ(AfxRunningWorkerThreads(), 0);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(Status(), "Please Wait..");
}

// Neither the unchecked share box nor a feed without episodes holds back the report; a title is
// enough to fill it.
TEST_F(MainRoad, ReportIsSentWithoutSharingAndWithoutEnclosures) {
    Dlg().CheckDlgButton(IDC_SHARE, BST_UNCHECKED);
    Dlg().SetDlgItemText(IDC_FEED_URL, server.url("/quiet.xml").c_str());
    ClickControl(Dlg(), IDC_PODCAST);
    ASSERT_TRUE(Finished());
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].target,
              std::string(kReport) + "?pod=" + server.url("/quiet.xml") + "&titrenom=Quiet");
    EXPECT_TRUE(data.Exists("podcast/-1.txt")) << "no feed selected: cached as -1";
    EXPECT_FALSE(data.Exists("podcast/-1_0.txt")) << "no enclosure, no episode file";
}

TEST_F(MainRoad, ReportCarriesNoCredentials) {
    std::string withUser = server.url("/feed.xml");
    withUser.insert(7, "alice:secret@");
    Dlg().SetDlgItemText(IDC_FEED_URL, withUser.c_str());
    ClickControl(Dlg(), IDC_PODCAST);
    ASSERT_TRUE(Finished());
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].target.find("alice"), std::string::npos);
    EXPECT_EQ(reports[0].target.find("secret"), std::string::npos);
    // The user and password are cut out of the address and the rest is reported unchanged.
    EXPECT_EQ(reports[0].target,
              std::string(kReport) + "?pod=" + server.url("/feed.xml") + "&titrenom=The%20Show");
}

TEST_F(MainRoad, FeedsOfTheUsersOwnNetworkOrWithASecretAreNotReported) {
    // The other tests here see their loopback feeds reported; with this switched off, the rule for
    // private addresses applies to them.
    AllowPrivateFeedReportsForTesting(false);
    std::string byName = server.url("/feed.xml");
    byName.replace(7, 9, "localhost");
    for (const std::string& feed :
         {server.url("/feed.xml"), byName, server.url("/feed.xml?Token=abc")}) {
        SCOPED_TRACE(feed);
        Dlg().SetDlgItemText(IDC_FEED_URL, feed.c_str());
        ClickControl(Dlg(), IDC_PODCAST);
        ASSERT_TRUE(Finished());
        // The rest of the tap is as before: listed and downloaded.
        EXPECT_EQ(ListEntries(Dlg(), IDC_EPISODE_LIST),
                  (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
        EXPECT_EQ(data.Read("podcast/-1_0.mp3"), "audio of /ep/a.mp3");
    }
    EXPECT_TRUE(Reports().empty());
    // At least one fetch for each of the three taps: the missing reports are not due to taps that
    // did nothing.
    EXPECT_GE(server.hits("/feed.xml"), 3);
    EXPECT_TRUE(modal.Runs().empty());
}

// With its tags and line end the title line has 450 + 16 = 466 bytes. Encoded, each "#" becomes
// "%23", so the report carries 1350 characters of title, and a fixed buffer on the way that is too
// short would show as a cut target.
TEST_F(MainRoad, LongTitleReachesTheServiceWhole) {
    // Fits one 499-byte line read, and takes three times its length encoded.
    const std::string title(450, '#');
    server.server().Get("/titled.xml", [title](const httplib::Request&, httplib::Response& r) {
        r.set_content("<title>" + title + "</title>\n", "text/xml");
    });
    Dlg().SetDlgItemText(IDC_FEED_URL, server.url("/titled.xml").c_str());
    ClickControl(Dlg(), IDC_PODCAST);
    ASSERT_TRUE(Finished());
    std::string encoded;
    for (size_t i = 0; i < title.size(); ++i)
        encoded += "%23";
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].target,
              std::string(kReport) + "?pod=" + server.url("/titled.xml") + "&titrenom=" + encoded);
    EXPECT_EQ(data.Read("podcast/reg.txt"), "logged");
}

// The episode's URL and path are globals that a scan overwrites. This checks that a running
// download goes on with the values it started with.
TEST_F(MainRoad, OfflineScanDuringADownloadLeavesItAlone) {
    // A feed whose one episode is held by the server after its first block.
    data.Write("podcast/podcast.txt",
               "300\nhttp://feeds.test/one\n" + server.url("/long.xml") + "\n");
    data.Write("podcast/0.txt",
               "<title>One</title>\n<enclosure url=\"http://feeds.test/x.ogg\"/>\n");
    server.server().Get("/long.xml", [this](const httplib::Request&, httplib::Response& r) {
        r.set_content(
            "<title>Long</title>\n<enclosure url=\"" + server.url("/ep/long.mp3") + "\"/>\n",
            "text/xml");
    });
    // The list was read when SetUp opened the dialog; opening it again picks up the rewritten
    // podcast.txt, where the held feed has index 1.
    Dlg().DestroyWindow();
    Open();
    ClickEntry(Dlg(), IDC_FEED_LIST, 1);
    ClickControl(Dlg(), IDC_PODCAST);
    // The Stop button shows that the download is under way. The server still holds the rest, so
    // the scan below is certain to fall in the middle of it.
    ASSERT_TRUE(WaitUntil([&] { return Visible(IDC_STOP); }));
    // Offline, another feed: its scan rewrites the episode URL and path.
    Dlg().CheckDlgButton(IDC_OFFLINE, BST_CHECKED);
    ClickEntry(Dlg(), IDC_FEED_LIST, 0);
    // Proves that the scan did replace the global; without this the checks on the files below
    // would say little.
    EXPECT_EQ(g_strEpisodeUrl.ToUtf8(), "http://feeds.test/x.ogg");
    release = true;
    ASSERT_TRUE(Finished());
    // The whole body under the first feed's name: neither the target nor the source changed
    // halfway.
    EXPECT_EQ(data.Read("podcast/1_0.mp3"), *longBody);
    EXPECT_FALSE(data.Exists("podcast/0_0.ogg"));
}

TEST_F(MainRoad, UnicodeTitleIsReportedInItsWindows1252Form) {
    // Read as UTF-8, reported as the code page holds it: what it cannot
    // hold becomes "?".
    server.server().Get("/utf8.xml", [this](const httplib::Request&, httplib::Response& r) {
        r.set_content(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<rss><channel><title>Caf\xC3\xA9 \xE2\x80\x99 \xE6\x97\xA5</title>\n"
            "<item><title>\xC3\x89pisode</title>\n<enclosure url=\"" +
                server.url("/ep/a.mp3") + "\"/></item></channel></rss>\n",
            "application/rss+xml");
    });
    Dlg().SetDlgItemText(IDC_FEED_URL, server.url("/utf8.xml").c_str());
    ClickControl(Dlg(), IDC_PODCAST);
    ASSERT_TRUE(Finished());
    // The list and the title field keep the full Unicode text; the narrowing to the code page
    // touches the report alone.
    EXPECT_EQ(ListEntries(Dlg(), IDC_EPISODE_LIST), std::vector<std::string>{"\xC3\x89pisode"});
    EXPECT_EQ(Dlg().m_strTitle.ToUtf8(), "Caf\xC3\xA9 \xE2\x80\x99 \xE6\x97\xA5");
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    // In Windows-1252, U+00E9 is byte E9 and U+2019 is byte 92. U+65E5 has no place there and
    // turns into "?", which is encoded as %3F.
    EXPECT_EQ(reports[0].target, std::string(kReport) + "?pod=" + server.url("/utf8.xml") +
                                     "&titrenom=Caf%E9%20%92%20%3F");
}

TEST_F(MainRoad, UnreachableServiceIsAMessageWhileTheDownloadGoesOn) {
    // Replaces the base that SetUp set with a port where nothing listens. The feed and its
    // episodes still come from the running server, so the report is the one thing that fails.
    SetServiceBaseForTesting(("http://127.0.0.1:" + std::to_string(UnusedLoopbackPort())).c_str());
    ClickEntry(Dlg(), IDC_FEED_LIST, 2);
    ClickControl(Dlg(), IDC_PODCAST);
    ASSERT_TRUE(Finished());
    // Exactly one box, and the episode below is complete all the same: the failed report does not
    // end the tap.
    EXPECT_EQ(modal.MessageTexts(),
              std::vector<std::string>{"HttpSendRequest failed: 12029\nThe server refused the "
                                       "connection or cannot be reached."});
    EXPECT_EQ(data.Read("podcast/2_0.mp3"), "audio of /ep/a.mp3");
}

TEST_F(MainRoad, FeedThatBreaksOffLeavesTheEarlierCopyToScan) {
    data.Write("podcast/2.txt", Feed());
    // Promises 5000 bytes and sends a few, so the fetch ends short of its Content-Length.
    RawLoopbackServer cut(
        "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n<rss><channel><title>Cut");
    ClickEntry(Dlg(), IDC_FEED_LIST, 2);
    // Choosing a feed fills the URL box, so the other address has to be typed after the click.
    // Index 2 stays selected, and with it the copy in 2.txt.
    Dlg().SetDlgItemText(IDC_FEED_URL, cut.url("/feed.xml").c_str());
    ClickControl(Dlg(), IDC_PODCAST);
    ASSERT_TRUE(Finished());
    // The partial answer, with its title "Cut", did not replace the complete earlier copy.
    EXPECT_EQ(data.Read("podcast/2.txt"), Feed());
    EXPECT_EQ(ListEntries(Dlg(), IDC_EPISODE_LIST),
              (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(Dlg().m_strTitle.ToUtf8(), "The Show");
    EXPECT_TRUE(WaitUntil([&] { return data.Read("podcast/2_0.mp3") == "audio of /ep/a.mp3"; }));
    EXPECT_TRUE(modal.Runs().empty());
}

// The status line's last words: a refresh that brought no new copy names
// the copy listed instead, after everything else the tap showed.
TEST_F(MainRoad, RefreshWithoutANewCopySaysWhichCopyIsListed) {
    // The status line gives the copy's time in local time; a fixed zone makes the expected text
    // the same on every machine. tzset() makes the C library take up the changed variable.
    EnvGuard utc("TZ", "UTC");
    tzset();
    // The error page has a title of its own, so caching or scanning it by mistake would show.
    server.server().Get("/missing.xml", [](const httplib::Request&, httplib::Response& r) {
        r.status = 404;
        r.set_content("<title>Not this</title>", "text/html");
    });
    RawLoopbackServer cut(
        "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n<rss><channel><title>Cut");
    // The boxes differ by kind of failure: a transfer that breaks off is told in the status line
    // alone, while an HTTP error or a refused connection also raises one message.
    struct Case {
        const char* name;
        std::string url;
        std::vector<std::string> boxes;
    };
    const Case cases[] = {
        {"broke off", cut.url("/feed.xml"), {}},
        {"error page", server.url("/missing.xml"), {"HTTP error 404\n404 Not Found"}},
        {"no connection",
         "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/feed.xml",
         {"HttpSendRequest failed: 12029\n"
          "The server refused the connection or cannot be reached."}},
    };
    ClickEntry(Dlg(), IDC_FEED_LIST, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writing the file sets its time to now, so the time is put back after the write, on each
        // pass.
        data.Write("podcast/2.txt", Feed());
        const utimbuf written{1798104600, 1798104600};  // 2026-12-24 09:30 UTC
        ASSERT_EQ(utime(data.File("podcast/2.txt").c_str(), &written), 0);
        // A new one for each pass, so that its texts are those of this tap alone.
        ModalAnswerer answers;
        // With entry 0 selected the tap fetches and lists the feed again; a later entry would just
        // be downloaded.
        Dlg().GetListBox(IDC_EPISODE_LIST)->SetCurSel(0);
        Dlg().SetDlgItemText(IDC_FEED_URL, c.url.c_str());
        ClickControl(Dlg(), IDC_PODCAST);
        ASSERT_TRUE(Finished());
        EXPECT_EQ(answers.MessageTexts(), c.boxes);
        EXPECT_EQ(ListEntries(Dlg(), IDC_EPISODE_LIST),
                  (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
        // The download ended first; the status line shows a text a frame at
        // most, so only its last one is sure to be seen.
        EXPECT_EQ(data.Read("podcast/2_0.mp3"), "audio of /ep/a.mp3");
        EXPECT_TRUE(WaitUntil([&] {
            return Status() ==
                   "The feed could not be updated; showing the copy from 2026-12-24 09:30";
        })) << Status();
    }
    // A refresh that did bring a new copy leaves the download's words last.
    Dlg().GetListBox(IDC_EPISODE_LIST)->SetCurSel(0);
    Dlg().SetDlgItemText(IDC_FEED_URL, server.url("/feed.xml").c_str());
    ClickControl(Dlg(), IDC_PODCAST);
    ASSERT_TRUE(Finished());
    // The notice about the older copy must not stay on, or come back, once a refresh has worked.
    EXPECT_TRUE(WaitUntil([&] { return Status() == "Dbl click to play or go to podcast dir"; }))
        << Status();
    tzset();
}

// An item takes roughly 90 bytes, so 200 of them come to about 18 KB: well over a Max Size of 1 KB
// and well under 300 KB.
TEST_F(MainRoad, FeedCutAtMaxSizeSaysTheListMayBeIncomplete) {
    std::string feed = "<rss><channel>\n<title>Long</title>\n";
    for (int i = 0; i < 200; ++i)
        feed += "<item><title>Episode " + std::to_string(i) + "</title>\n<enclosure url=\"" +
                server.url("/ep/a.mp3") + "\"/></item>\n";
    feed += "</channel></rss>\n";
    server.server().Get("/long.xml", [feed](const httplib::Request&, httplib::Response& r) {
        r.set_content(feed, "application/rss+xml");
    });
    struct Case {
        const char* maxSize;
        bool cut;
    };
    for (const Case& c : {Case{"1", true}, Case{"300", false}}) {
        SCOPED_TRACE(c.maxSize);
        Dlg().SetDlgItemText(IDC_MAX_SIZE, c.maxSize);
        Dlg().GetListBox(IDC_EPISODE_LIST)->SetCurSel(0);
        Dlg().SetDlgItemText(IDC_FEED_URL, server.url("/long.xml").c_str());
        ClickControl(Dlg(), IDC_PODCAST);
        ASSERT_TRUE(Finished());
        // Where the cut falls depends on the length of the server's address, so the notice is
        // compared with the number really listed, not with a fixed one.
        const int listed = Dlg().GetListBox(IDC_EPISODE_LIST)->GetCount();
        if (c.cut) {
            EXPECT_GT(listed, 0);
            EXPECT_LT(listed, 200);
            const std::string notice =
                "The feed reached Max Size; the list may be incomplete: " + std::to_string(listed) +
                " episodes shown";
            EXPECT_TRUE(WaitUntil([&] { return Status() == notice; })) << Status();
        } else {
            EXPECT_EQ(listed, 200);
            EXPECT_TRUE(WaitUntil([&] {
                return Status() == "Dbl click to play or go to podcast dir";
            })) << Status();
        }
    }
    // The cut is told in the status line and needs no message box.
    EXPECT_TRUE(modal.Runs().empty());
}

}  // namespace
