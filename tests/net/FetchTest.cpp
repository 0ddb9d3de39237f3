/*
 * Fetches from loopback servers through the main window and checks what is left in the data
 * folder, on the status line and in message boxes. A test registers its routes, starts the server,
 * opens the window and fetches; the call returns when the fetch is over. The fetch runs on the UI
 * thread but lets events through while it waits, and the progress and close tests depend on that:
 * their timers fire in the middle of it. A download that fails must leave an earlier file as it
 * was, while one stopped by the size cap counts as finished and replaces it.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>

#include "directory/ServiceBase.h"
#include "net/Fetch.h"
#include "platform/Http.h"
#include "platform/Testing.h"
#include "platform/qt/Widget.h"
#include "res/resource.h"
#include "tests/support/Clicks.h"
#include "tests/support/ServiceBaseForTesting.h"
#include "tests/support/Wait.h"
#include "tests/support/WindowTest.h"

namespace {

// The server, the data folder, the modal recorder and the window helpers come from WindowTest;
// this class only gives the tests a suite name of their own.
class FetchCappedTest : public WindowTest {};

// The cap is the field's number times 1024, but the body is taken in whole blocks of 4096 bytes,
// so the file ends at the cap rounded up to a block, or at the end of a shorter body. "3" gives a
// cap of 3072 and a file of 4096 bytes. "8" gives 8192, so a body of 8193 bytes loses its last
// one. Text without leading digits counts as a cap of 0.
TEST_F(FetchCappedTest, CapStopsAtTheFirstBlockBoundaryAtOrPastIt) {
    struct Case {
        const char* maxSize;
        size_t body;
        size_t expectedFile;
        std::string lastText;
    };
    const Case cases[] = {
        {"300", 1 << 20, 307200, "Downloaded 307200 bytes"},
        {"1", 1 << 20, 4096, "Downloaded 4096 bytes"},
        {"300", 5000, 5000, "Downloaded 5000 bytes"},
        {"8", 8192, 8192, "Downloaded 8192 bytes"},
        {"8", 8193, 8192, "Downloaded 8192 bytes"},
        {"2", 8192, 4096, "Downloaded 4096 bytes"},
        {"0", 5000, 0, ""},
        {"", 5000, 0, ""},
        {"x9", 5000, 0, ""},
        {" 12", 1 << 20, 12288, "Downloaded 12288 bytes"},
        {"3", 1 << 20, 4096, "Downloaded 4096 bytes"},
        {"300", 0, 0, ""},
        // Several of the file's 1 MiB chunks, the last one partly filled.
        {"300000", (3 << 20) + 100, (3 << 20) + 100, "Downloaded 3145828 bytes"},
    };
    // One route serves every row: the loop swaps the text behind this pointer before it fetches,
    // and the handler reads it when the request comes in.
    auto body = std::make_shared<std::string>();
    server.server().Get("/feed", [&body](const httplib::Request&, httplib::Response& response) {
        response.set_content(*body, "text/xml");
    });
    server.Start();
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("max ") + c.maxSize + ", body " + std::to_string(c.body));
        *body = PatternBody(c.body);
        Dlg().SetDlgItemText(IDC_MAX_SIZE, c.maxSize);
        // A fetch that keeps no bytes leaves the status line alone, so without this the text of
        // the row before would show through.
        Dlg().SetStatusText("");
        Dlg().FetchCapped(server.url("/feed").c_str(), "\\podcast\\0.txt");
        // Even a cap of 0 or an empty body leaves a file, one of zero length.
        ASSERT_TRUE(data.Exists("podcast/0.txt"));
        std::string file = data.Read("podcast/0.txt");
        EXPECT_EQ(file.size(), c.expectedFile);
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of body.
        EXPECT_TRUE(file == body->substr(0, c.expectedFile)) << "the body's first bytes, unchanged";
        EXPECT_EQ(Status(), c.lastText);
    }
    EXPECT_TRUE(modal.Runs().empty());
}

// An empty URL ends the fetch before the file is created, unlike a cap of 0, which leaves an empty
// file behind.
TEST_F(FetchCappedTest, EmptyUrlOpensWritesAndShowsNothing) {
    server.Start();
    Open();
    Dlg().FetchCapped("", "\\podcast\\0.txt");
    EXPECT_FALSE(data.Exists("podcast/0.txt"));
    EXPECT_EQ(Status(), "");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(modal.Runs().empty());
}

TEST_F(FetchCappedTest, RequestCarriesTheTargetAndTheHeaders) {
    server.server().Get("/podcast/biblio.php", [](const httplib::Request&, httplib::Response& r) {
        r.set_content("END", "text/plain");
    });
    server.Start();
    Open();
    Dlg().FetchCapped(server.url("/podcast/biblio.php?Nread=10").c_str(), "\\podcast\\biblio.txt");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/podcast/biblio.php?Nread=10");
    // Gives "(none)" for a header the request lacks, so a missing header cannot pass for an empty
    // one and shows up in the failure text.
    auto header = [&](const char* name) {
        auto it = requests[0].headers.find(name);
        return it == requests[0].headers.end() ? std::string("(none)") : it->second;
    };
    EXPECT_EQ(header("Accept"), "text/*");
    EXPECT_EQ(header("Content-Type"), "text/*");
    EXPECT_EQ(header("User-Agent"), "WceHttp");
    EXPECT_EQ(header("Pragma"), "no-cache");
    EXPECT_EQ(data.Read("podcast/biblio.txt"), "END");
}

// FetchCapped reports in two places. A failed send and an HTTP status that brings no body to keep
// open a message box; a handle that does not open, a file that cannot be created and a body cut
// off only change the status line. The earlier file survives each of them.
TEST_F(FetchCappedTest, FailuresGoWhereTheVariantSaysAndKeepWhatTheyShould) {
    server.server().Get("/missing", [](const httplib::Request&, httplib::Response& r) {
        r.status = 404;
        r.set_content("<html>not here</html>", "text/html");
    });
    server.server().Get("/broken", [](const httplib::Request&, httplib::Response& r) {
        r.status = 500;
        r.set_content("oops", "text/plain");
    });
    server.server().Get("/feed", [](const httplib::Request&, httplib::Response& r) {
        r.set_content("<rss/>", "text/xml");
    });
    // Final answers without a resource: nothing to follow, nothing to keep.
    server.server().Get("/nowhere", [](const httplib::Request&, httplib::Response& r) {
        r.status = 302;
        r.set_content("<a>moved, but not said where</a>", "text/html");
    });
    server.server().Get("/unchanged",
                        [](const httplib::Request&, httplib::Response& r) { r.status = 304; });
    server.Start();
    // Promises 100000 bytes, sends 10000 and closes.
    RawLoopbackServer cutOff("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                             std::string(10000, 'x'));
    Open();
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/feed";
    struct Case {
        std::string url;
        std::string status;      // the status line afterwards
        std::string messageBox;  // empty: none
        // The defaults serve the rows that fetch into the existing folder. The \nowhere row
        // replaces all three values: its file is the folder itself, which must not have been
        // created.
        const char* devicePath = "\\podcast\\3.txt";
        const char* file = "podcast/3.txt";
        // The file afterwards; nullopt when it is absent.
        std::optional<std::string> left = "the good copy";
    };
    // The rows also fix which call reports the failure. An ftp address gets past InternetConnect
    // and is refused by HttpOpenRequest with 12006, while a file address or plain text already
    // stops at InternetConnect with 12005. The host of over 1100 characters counts as a bad URL
    // too, not as a name that was not found, which would be 12007.
    const Case cases[] = {
        {server.url("/missing"), "", "HTTP error 404\n404 Not Found"},
        {server.url("/broken"), "", "HTTP error 500\n500 Internal Server Error"},
        {server.url("/nowhere"), "", "HTTP error 302\n302 Found"},
        {server.url("/unchanged"), "", "HTTP error 304\n304 Not Modified"},
        {refused, "",
         "HttpSendRequest failed: 12029\nThe server refused the connection or cannot be reached."},
        {"ftp://127.0.0.1/feed.xml", "HttpOpenRequest failed: 12006", ""},
        {"podcast://127.0.0.1/feed.xml", "HttpOpenRequest failed: 12006", ""},
        {"file:///etc/hostname", "InternetConnect failed: 12005", ""},
        {"not a url", "InternetConnect failed: 12005", ""},
        // A body cut off leaves the earlier file.
        {cutOff.url("/feed"), "Download broke off after 10000 bytes", ""},
        {server.url("/feed"), "Cannot create \\nowhere\\0.txt", "", "\\nowhere\\0.txt", "nowhere",
         std::nullopt},
        {"http://" + std::string(1100, 'h') + ".test/feed", "InternetConnect failed: 12005", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // Written again for each row, so that damage done by one row cannot fail the next.
        data.Write("podcast/3.txt", "the good copy");
        Dlg().SetStatusText("");
        // A new recorder for each row holds that row's boxes alone.
        ModalAnswerer answers;
        Dlg().FetchCapped(c.url.c_str(), c.devicePath);
        if (c.left)
            EXPECT_EQ(data.Read(c.file), *c.left);
        else
            EXPECT_FALSE(data.Exists(c.file));
        EXPECT_EQ(Status(), c.status);
        std::vector<std::string> boxes;
        if (!c.messageBox.empty())
            boxes.push_back(c.messageBox);
        // Comparing the whole list also catches a second box, or a box where only the status line
        // should speak.
        EXPECT_EQ(answers.MessageTexts(), boxes);
    }
}

// Each way a fetch can fail, caused for real on loopback, and the second
// line its box shows under the error's own text.
TEST_F(FetchCappedTest, ErrorBoxesSayWhatWentWrongInPlainWords) {
    server.server().Get("/missing", [](const httplib::Request&, httplib::Response& r) {
        r.status = 404;
        r.set_content("<h1>gone</h1>", "text/html");
    });
    server.server().Get(
        "/loop", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/loop"); });
    server.server().Get("/stall", [this](const httplib::Request&, httplib::Response& r) {
        // The condition never comes true, so the answer is held for up to 5 seconds, well past the
        // one-second time-outs set below.
        server.HoldUntil([] { return false; }, std::chrono::seconds(5));
        r.set_content("late", "text/plain");
    });
    server.Start();
    // There is no reply to send, and the flag asks for a reset: the client loses the connection
    // before it has seen a status line.
    RawLoopbackServer reset("", true);
    // Its certificate is never handed to SetHttpCaFile, so the client has no ground to trust it.
    TlsLoopbackServer selfSigned;
    selfSigned.server().Get("/feed", [](const httplib::Request&, httplib::Response& r) {
        r.set_content("<rss/>", "text/xml");
    });
    selfSigned.Start();
    // A DNS label holds at most 63 bytes: the resolver refuses this one
    // without sending a query anywhere.
    const std::string unresolvable = "http://" + std::string(64, 'q') + ".invalid/feed";
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/feed";
    SetHttpTimeouts(std::chrono::seconds(1), std::chrono::seconds(1));
    Open();
    struct Case {
        std::string url;
        const char* box;
    };
    const Case cases[] = {
        {unresolvable, "HttpSendRequest failed: 12007\nThe server's name could not be found."},
        {refused,
         "HttpSendRequest failed: 12029\n"
         "The server refused the connection or cannot be reached."},
        {reset.url("/feed"),
         "HttpSendRequest failed: 12030\nThe connection was reset or broke off."},
        {server.url("/stall"), "HttpSendRequest failed: 12002\nThe server did not answer in time."},
        {selfSigned.url("/feed"),
         "HttpSendRequest failed: 12045\nThe server's certificate is not trusted."},
        {server.url("/loop"),
         "HttpSendRequest failed: 12156\nToo many redirects, or one that cannot be followed."},
        {server.url("/missing"), "HTTP error 404\n404 Not Found"},
        {"gopher://127.0.0.1/feed",
         "HttpOpenRequest failed: 12006\nOnly http and https addresses can be fetched."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        data.Write("podcast/biblio.txt", "the earlier listing");
        ModalAnswerer answers;
        // The gopher row shows the difference from FetchCapped: the same 12006 goes into a box
        // here, and to the status line there.
        FetchDirectory(Dlg(), c.url.c_str(), "\\podcast\\biblio.txt");
        EXPECT_EQ(answers.MessageTexts(), std::vector<std::string>{c.box});
        EXPECT_EQ(data.Read("podcast/biblio.txt"), "the earlier listing");
    }
    // The time-outs are not tied to this test's objects, so the one-second limits would otherwise
    // still hold for the tests that follow.
    SetHttpTimeouts(std::chrono::seconds(30), std::chrono::seconds(60));
}

TEST_F(FetchCappedTest, TargetOfAnyLengthIsSentWhole) {
    server.server().Get("/feed", [](const httplib::Request& request, httplib::Response& r) {
        // Answers with the length of q as it arrived, so a target cut on the way shows in the
        // saved file as well as in the recorded request.
        r.set_content("q=" + std::to_string(request.get_param_value("q").size()), "text/plain");
    });
    // A request that lost its target would land here and still look like a success; the hit count
    // at the end rules that out.
    server.server().Get("/", [](const httplib::Request&, httplib::Response& r) {
        r.set_content("the root page", "text/html");
    });
    server.Start();
    Open();
    // "/feed?q=" is 8 characters: targets of 1023, 1024 and 6000.
    for (const size_t query : {size_t{1015}, size_t{1016}, size_t{5992}}) {
        SCOPED_TRACE(query);
        const std::string target = "/feed?q=" + std::string(query, 'a');
        Dlg().FetchCapped(server.url(target).c_str(), "\\podcast\\0.txt");
        EXPECT_EQ(data.Read("podcast/0.txt"), "q=" + std::to_string(query));
        ASSERT_FALSE(server.requests().empty());
        EXPECT_EQ(server.requests().back().target, target);
    }
    EXPECT_EQ(server.hits("/"), 0);
}

TEST_F(FetchCappedTest, RedirectIsFollowed) {
    // The redirect names only a path, so the client has to resolve it against the server it has
    // just asked.
    server.server().Get(
        "/old", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/new"); });
    server.server().Get("/new", [](const httplib::Request&, httplib::Response& r) {
        r.set_content("<rss/>", "text/xml");
    });
    server.Start();
    Open();
    Dlg().FetchCapped(server.url("/old").c_str(), "\\podcast\\0.txt");
    EXPECT_EQ(data.Read("podcast/0.txt"), "<rss/>");
    EXPECT_EQ(server.hits("/new"), 1);
}

// Servers whose body breaks off after `sent` bytes.
struct BrokenBody {
    const char* name;
    std::string reply;
    // True when the connection ends in a reset instead of an orderly close.
    bool reset;
    // Counts the body alone, without the headers or the chunk framing.
    size_t sent;
};

// Chunk sizes are hexadecimal: 1388 is 5000, so the one chunk arrives whole and only the missing
// zero-size chunk shows that the body is incomplete. In the other two replies the announced 100000
// bytes give the break away after 10000.
std::vector<BrokenBody> BrokenBodies() {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n";
    return {
        {"a Content-Length longer than the body",
         head + "Content-Length: 100000\r\n\r\n" + std::string(10000, 'x'), false, 10000},
        {"a chunked body cut before its last chunk",
         head + "Transfer-Encoding: chunked\r\n\r\n1388\r\n" + std::string(5000, 'x') + "\r\n",
         false, 5000},
        {"a reset", head + "Content-Length: 100000\r\n\r\n" + std::string(10000, 'x'), true, 10000},
    };
}

// The podcast folder's entries, sorted, so a leftover temporary shows.
std::vector<std::string> PodcastFolder(const TempDataFolder& data) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(data.File("podcast")))
        names.push_back(entry.path().filename().string());
    // directory_iterator promises no order, and the callers compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// What a broken download leaves depends on what was there before. An earlier copy stays untouched;
// without one, the bytes that did arrive are kept as the file, and the status line says how many
// there were.
TEST_F(FetchCappedTest, BodyThatBreaksOffNeverReplacesAnEarlierFile) {
    server.Start();
    Open();
    for (const BrokenBody& broken : BrokenBodies()) {
        SCOPED_TRACE(broken.name);
        RawLoopbackServer origin(broken.reply, broken.reset);
        for (const bool earlier : {true, false}) {
            SCOPED_TRACE(earlier ? "with an earlier copy" : "without one");
            // Clears what the pass before left, so that the second round really starts without a
            // file. Removing an absent file is no error.
            std::filesystem::remove(data.File("podcast/0.txt"));
            if (earlier)
                data.Write("podcast/0.txt", "the good copy");
            Dlg().SetStatusText("");
            Dlg().FetchCapped(origin.url("/feed").c_str(), "\\podcast\\0.txt");
            const std::string file = data.Read("podcast/0.txt");
            if (earlier) {
                EXPECT_EQ(file, "the good copy");
            } else if (broken.reset) {
                // A reset may overtake bytes still on their way.
                EXPECT_LE(file.size(), broken.sent);
                EXPECT_EQ(file, std::string(file.size(), 'x'));
            } else {
                EXPECT_EQ(file, std::string(broken.sent, 'x'));
            }
            if (broken.reset) {
                // With position 0, rfind can match only at the very start, so this checks the
                // beginning of the text and leaves the count open.
                EXPECT_EQ(Status().rfind("Download broke off after ", 0), 0u) << Status();
            } else {
                EXPECT_EQ(Status(),
                          "Download broke off after " + std::to_string(broken.sent) + " bytes");
            }
            EXPECT_EQ(PodcastFolder(data), (std::vector<std::string>{"0.txt", "podcast.txt"}));
        }
    }
    EXPECT_TRUE(modal.Runs().empty());
}

// The cap is 8192 bytes here. The body of 100 bytes arrives whole, the one of 50000 is cut at the
// cap and the empty one brings nothing, yet all three count as finished and take the place of the
// earlier copy.
TEST_F(FetchCappedTest, WholeCappedAndEmptyBodiesReplaceTheEarlierFile) {
    server.server().Get("/feed", [](const httplib::Request& request, httplib::Response& r) {
        r.set_content(PatternBody(std::stoul(request.get_param_value("size"))), "text/xml");
    });
    server.Start();
    Open();
    Dlg().SetDlgItemText(IDC_MAX_SIZE, "8");
    for (const size_t size : {size_t{100}, size_t{0}, size_t{50000}}) {
        SCOPED_TRACE(size);
        data.Write("podcast/0.txt", "the earlier copy");
        Dlg().FetchCapped(server.url("/feed?size=" + std::to_string(size)).c_str(),
                          "\\podcast\\0.txt");
        // Relies on the pattern not depending on its length: the first 8192 bytes of
        // PatternBody(50000) have to equal PatternBody(8192).
        EXPECT_EQ(data.Read("podcast/0.txt"), PatternBody(std::min<size_t>(size, 8192)));
        EXPECT_EQ(PodcastFolder(data), (std::vector<std::string>{"0.txt", "podcast.txt"}));
    }
}

TEST_F(FetchCappedTest, WindowKeepsShowingProgressWhileItFetches) {
    // Set by the timer on the UI thread and read on a server thread, hence atomic.
    std::atomic<bool> go{false};
    auto body = std::make_shared<std::string>(PatternBody(64 * 1024));
    ServeHeld(server, "/slow", body, 4096, [&] { return go.load(); });
    server.Start();
    Open();
    // Timers keep running during the fetch, and each sees the progress so far.
    // Ticks before the first block has arrived see nothing yet: on a busy
    // machine the connection alone can outlast a tick.
    std::vector<std::string> seenDuring;
    QTimer tick;
    // The rest of the body is held until go is set, and only this callback sets it, after three
    // ticks that saw some progress. A fetch that kept the UI thread to itself would never let the
    // callback run.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        std::string status = Status();
        if (!status.empty())
            seenDuring.push_back(status);
        if (seenDuring.size() >= 3)
            go = true;
    });
    tick.start(20);
    Dlg().FetchCapped(server.url("/slow").c_str(), "\\podcast\\0.txt");
    tick.stop();
    EXPECT_EQ(data.Read("podcast/0.txt"), *body);
    // front() needs an element, so an empty list has to end the test here. The first text seen
    // must be that of one block, because the server sends no more than that before go.
    ASSERT_FALSE(seenDuring.empty());
    EXPECT_EQ(seenDuring.front(), "Downloaded 4096 bytes") << "painted while the fetch waited";
}

// Answers 60 bytes, one every 50 ms: never a stall, never a whole block,
// and three seconds in all.
void ServeDrip(LoopbackServer& server, const std::string& path) {
    server.server().Get(path, [&server](const httplib::Request&, httplib::Response& r) {
        r.set_chunked_content_provider(
            "text/xml", [&server](size_t offset, httplib::DataSink& sink) {
                // A condition that stays false turns HoldUntil into a plain 50 ms pause.
                server.HoldUntil([] { return false; }, std::chrono::milliseconds(50));
                if (offset >= 60)
                    sink.done();
                // Returning false drops the connection, so a server that is stopping need not
                // finish the drip. From offset 60 on nothing more is written and done() has ended
                // the body.
                return !server.Stopping() && (offset >= 60 || sink.write("x", 1));
            });
    });
}

// One way of asking a window to close. The tests run once for each entry in the table below, since
// both have to end a fetch alike.
struct CloseRequest {
    const char* name;
    std::function<void(QWidget*)> send;
};

const CloseRequest kCloseRequests[] = {
    {"the window manager's close", [](QWidget* window) { window->close(); }},
    {"Ctrl+Q", [](QWidget* window) { QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier); }},
};

TEST_F(FetchCappedTest, CloseRequestEndsAFetchFromASlowServerAndOtherInputIsIgnored) {
    ServeDrip(server, "/drip");
    server.Start();
    for (const CloseRequest& request : kCloseRequests) {
        SCOPED_TRACE(request.name);
        Open();
        QWidget* window = WidgetOf(Dlg());
        data.Write("podcast/0.txt", "the good copy");
        Dlg().SetDlgItemText(IDC_FEED_URL, "http://typed.test/feed");
        // The clicks on "+" and the feed list land while the fetch waits.
        QTimer::singleShot(100, window, [this] {
            ClickControl(Dlg(), IDC_ADD_FEED);
            QTest::keyClick(WidgetOf(Dlg().GetDlgItem(IDC_MAX_SIZE)), Qt::Key_5);
        });
        // Keeps its default value until the shot below has run, and so tells whether the fetch was
        // still going at 300 ms.
        std::chrono::steady_clock::time_point closed;
        QTimer::singleShot(300, window, [&] {
            // A failed ASSERT leaves only this lambda. No close is sent then, closed stays at its
            // default and the check after the fetch fails as well.
            ASSERT_TRUE(window->isVisible()) << "still fetching";
            closed = std::chrono::steady_clock::now();
            request.send(window);
        });
        Dlg().FetchCapped(server.url("/drip").c_str(), "\\podcast\\0.txt");
        const auto took = std::chrono::steady_clock::now() - closed;
        ASSERT_NE(closed, std::chrono::steady_clock::time_point()) << "the fetch ended by itself";
        // The drip would go on for more than two seconds after the close, so a shorter time proves
        // that the close ended it.
        EXPECT_LT(took, std::chrono::seconds(1));
        EXPECT_TRUE(window->isHidden()) << "the OK command ends the window";
        EXPECT_EQ(data.Read("podcast/0.txt"), "the good copy");
        // Lets queued events run before the checks, so that input which was merely postponed, not
        // dropped, would take effect and be seen.
        QCoreApplication::processEvents();
        EXPECT_TRUE(ListEntries(Dlg(), IDC_FEED_LIST).empty()) << "the click on + was dropped";
        EXPECT_EQ(Dlg().GetDlgItemText(IDC_MAX_SIZE).ToUtf8(), "300") << "the key was dropped";
        EXPECT_TRUE(modal.Runs().empty());
        // Each pass opens a window of its own, so this one has to go first.
        Dlg().DestroyWindow();
    }
}

TEST_F(FetchCappedTest, CloseRequestDuringAFetchEndsTheModalRun) {
    ServeDrip(server, "/drip");
    server.Start();
    std::chrono::steady_clock::time_point closed;
    modal.OnDialog(IDD_QUILLON_DIALOG, [&](CDialog& dlg) {
        QWidget* window = WidgetOf(dlg);
        // Set up before the click, because ClickControl returns only when the fetch it starts is
        // over.
        QTimer::singleShot(300, window, [&closed, window] {
            closed = std::chrono::steady_clock::now();
            window->close();
        });
        // The main road: the feed, then the report, both on this thread.
        dlg.SetDlgItemText(IDC_FEED_URL, server.url("/drip").c_str());
        ClickControl(dlg, IDC_PODCAST);
    });
    // Sends the usage report to this server as well, so a report made after the close would count
    // as a hit below.
    SetServiceBaseForTesting(server.url("").c_str());
    CQuillonDlg dlg;
    EXPECT_EQ(dlg.DoModal(), IDOK);
    const auto took = std::chrono::steady_clock::now() - closed;
    // Put back before the first ASSERT, which leaves the test when it fails and would carry the
    // changed base into later tests.
    SetServiceBaseForTesting(DefaultServiceBase());
    ASSERT_NE(closed, std::chrono::steady_clock::time_point());
    EXPECT_LT(took, std::chrono::seconds(1));
    // The one run is the main window's own, so a message box would make it two.
    ASSERT_EQ(modal.Runs().size(), 1u) << "no message box held the end";
    EXPECT_EQ(server.hits("/podcast/loginfo/loginfo.php"), 0);
}

// A close request, at any point of any of the program's fetches, ends the
// modal run of the main window within a second, and nothing modal opens
// after it: each fetch from a server that holds its headers back, drips
// its body, or sends blocks past the cap, closed at several points.
TEST_F(FetchCappedTest, CloseRequestAtAnyPointOfAnyFetchEndsTheProgram) {
    // Held answers go once their run is over, so none holds a server thread.
    std::atomic<int> run{0};
    auto holdHeaders = [this, &run](const httplib::Request&, httplib::Response& r) {
        // Remembers which run this request belongs to. The main loop raises the counter after each
        // run, which ends the wait; the 20 seconds are only an upper limit.
        const int mine = run;
        server.HoldUntil([&run, mine] { return run != mine; }, std::chrono::seconds(20));
        r.set_content("too late", "text/plain");
    };
    // 400 bytes at 40 ms each last 16 seconds, so a close that goes unheeded cannot stay within
    // the one second allowed.
    auto drip = [this](const httplib::Request&, httplib::Response& r) {
        r.set_chunked_content_provider("text/xml", [this](size_t offset, httplib::DataSink& sink) {
            server.HoldUntil([] { return false; }, std::chrono::milliseconds(40));
            if (offset >= 400)
                sink.done();
            return !server.Stopping() && (offset >= 400 || sink.write("x", 1));
        });
    };
    // Whole blocks, one every 30 ms, for some 6 seconds unless the client stops earlier. They let
    // a capped fetch reach its limit, which the drip is too slow to do.
    auto blocks = [this](const httplib::Request&, httplib::Response& r) {
        r.set_chunked_content_provider("text/xml", [this](size_t offset, httplib::DataSink& sink) {
            server.HoldUntil([] { return false; }, std::chrono::milliseconds(30));
            const std::string block(4096, 'b');
            if (offset >= 4096 * 200)
                sink.done();
            return !server.Stopping() &&
                   (offset >= 4096 * 200 || sink.write(block.data(), block.size()));
        });
    };
    const std::pair<const char*, httplib::Server::Handler> servings[] = {
        {"/held", holdHeaders}, {"/drip", drip}, {"/blocks", blocks}};
    // Every behaviour is offered under four prefixes, one for each kind of fetch. The program
    // appends the /podcast/ part to its service base itself, so a base of /list/drip asks for
    // /list/drip/podcast/biblio.php.
    for (const auto& [path, handler] : servings) {
        server.server().Get(std::string("/feed") + path, handler);
        server.server().Get(std::string("/episode") + path, handler);
        server.server().Get(std::string("/list") + path + "/podcast/biblio.php", handler);
        server.server().Get(std::string("/report") + path + "/podcast/loginfo/loginfo.php",
                            handler);
    }
    // A feed that answers at once and has no enclosure: there is no episode to download, so the
    // click goes straight on to the report, the slow part in that case.
    server.server().Get("/quiet", [](const httplib::Request&, httplib::Response& r) {
        r.set_content("<title>Quiet</title>\n", "text/xml");
    });
    // Answers at once with a feed whose episode is the slow part. The group keeps what follows
    // /ready, so /ready/drip names /episode/drip as its enclosure.
    server.server().Get(
        R"(/ready(/.*))", [this](const httplib::Request& request, httplib::Response& r) {
            r.set_content("<title>Ready</title>\n<enclosure url=\"" +
                              server.url("/episode" + request.matches[1].str()) + "\"/>\n",
                          "text/xml");
        });
    // The quick report, for the feed and episode cases, whose service base is the bare server.
    server.server().Get("/podcast/loginfo/loginfo.php",
                        [](const httplib::Request&, httplib::Response& r) {
                            r.set_content("logged", "text/plain");
                        });
    server.Start();

    // One of the program's fetches. start sets the service base and the feed field so that only
    // this fetch meets the slow route named by the path, then clicks the button that leads to it.
    struct Fetch {
        const char* name;
        std::function<void(CDialog&, const std::string&)> start;
    };
    const Fetch fetches[] = {
        {"feed",
         [this](CDialog& dlg, const std::string& path) {
             SetServiceBaseForTesting(server.url("").c_str());
             dlg.SetDlgItemText(IDC_FEED_URL, server.url("/feed" + path).c_str());
             ClickControl(dlg, IDC_PODCAST);
         }},
        {"episode",
         [this](CDialog& dlg, const std::string& path) {
             SetServiceBaseForTesting(server.url("").c_str());
             dlg.SetDlgItemText(IDC_FEED_URL, server.url("/ready" + path).c_str());
             ClickControl(dlg, IDC_PODCAST);
         }},
        {"usage report",
         [this](CDialog& dlg, const std::string& path) {
             SetServiceBaseForTesting(server.url("/report" + path).c_str());
             dlg.SetDlgItemText(IDC_FEED_URL, server.url("/quiet").c_str());
             ClickControl(dlg, IDC_PODCAST);
         }},
        {"directory",
         [this](CDialog& dlg, const std::string& path) {
             SetServiceBaseForTesting(server.url("/list" + path).c_str());
             ClickControl(dlg, IDC_DIRECTORY);
         }},
    };
    // Four fetches, three behaviours, three delays and two ways to close make 72 runs, each with a
    // main window and a recorder of its own.
    for (const Fetch& fetch : fetches) {
        for (const auto& [path, handler] : servings) {
            for (int delay : {20, 90, 260}) {
                for (const CloseRequest& request : kCloseRequests) {
                    SCOPED_TRACE(std::string(fetch.name) + " " + path + " after " +
                                 std::to_string(delay) + " ms by " + request.name);
                    ModalAnswerer answers;
                    std::chrono::steady_clock::time_point closed;
                    bool modalAfterClose = false;
                    // The directory dialog may open if its fetch ended before the close, so only
                    // an opening after closed was set counts against the run. It is cancelled
                    // either way, or DoModal would not return.
                    answers.OnDialog(IDD_BIBLIO_DIALOG, [&](CDialog& d) {
                        modalAfterClose = closed != std::chrono::steady_clock::time_point();
                        ClickControl(d, IDC_BIBLIO_CANCEL);
                    });
                    answers.OnDialog(IDD_QUILLON_DIALOG, [&](CDialog& dlg) {
                        QWidget* window = WidgetOf(dlg);
                        QTimer::singleShot(delay, window, [&closed, &request, window] {
                            closed = std::chrono::steady_clock::now();
                            request.send(window);
                        });
                        // A cap of 8192 bytes is two blocks, which /blocks has sent after about 60
                        // ms. A capped fetch from it is therefore still running at 20 ms, while a
                        // close at 260 ms meets whatever the program does next.
                        dlg.SetDlgItemText(IDC_MAX_SIZE, "8");
                        fetch.start(dlg, path);
                    });
                    CQuillonDlg dlg;
                    EXPECT_EQ(dlg.DoModal(), IDOK);
                    const auto took = std::chrono::steady_clock::now() - closed;
                    // Comes before the ASSERT for the same reason as in the test above: a failure
                    // must not leave the base changed.
                    SetServiceBaseForTesting(DefaultServiceBase());
                    ASSERT_NE(closed, std::chrono::steady_clock::time_point());
                    EXPECT_LT(took, std::chrono::seconds(1));
                    EXPECT_FALSE(modalAfterClose) << "a dialog opened after the close";
                    // The main window is in this list too, and perhaps the directory dialog, so
                    // the check is for message boxes and not for an empty list.
                    for (const auto& shown : answers.Runs())
                        EXPECT_NE(shown.kind, ModalKind::MessageBox) << shown.text;
                    // Releases the handlers of this run that still wait in holdHeaders; they would
                    // otherwise keep server threads busy during the next runs.
                    ++run;
                }
            }
        }
    }
}

TEST_F(FetchCappedTest, DirectoryVariantPutsEveryErrorInABox) {
    server.Start();
    Open();
    const std::string refused = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/x";
    FetchDirectory(Dlg(), "ftp://127.0.0.1/biblio.txt", "\\podcast\\biblio.txt");
    FetchDirectory(Dlg(), refused.c_str(), "\\podcast\\biblio.txt");
    // Neither a scheme that is refused nor a failed connection gets as far as creating the file.
    EXPECT_FALSE(data.Exists("podcast/biblio.txt"));
    data.Write("podcast/biblio.txt", "the earlier listing");
    // Announces 900 bytes and sends the 5 of "short".
    RawLoopbackServer cut("HTTP/1.1 200 OK\r\nContent-Length: 900\r\n\r\nshort");
    FetchDirectory(Dlg(), cut.url("/podcast/biblio.php?Nread=10").c_str(), "\\podcast\\biblio.txt");
    EXPECT_EQ(data.Read("podcast/biblio.txt"), "the earlier listing");
    // The recorder spans the whole test, so the three boxes stand in the order of the three calls.
    EXPECT_EQ(modal.MessageTexts(),
              (std::vector<std::string>{"HttpOpenRequest failed: 12006\n"
                                        "Only http and https addresses can be fetched.",
                                        "HttpSendRequest failed: 12029\nThe server refused the "
                                        "connection or cannot be reached.",
                                        "Download broke off after 5 bytes"}));
    // The news of the break went into the box, so the status line still shows the last progress
    // text.
    EXPECT_EQ(Status(), "Downloaded 5 bytes");
}

// The cap is the leading number times 1024. Blanks before it are skipped, whatever follows the
// digits is ignored, and text without digits gives 0 instead of an error. The last row starts from
// 2^32 and expects 2^42, a result that 32-bit arithmetic would turn into 0.
TEST(CapFromMaxSize, ReadsLeadingDigitsInKilobytes) {
    struct Case {
        const char* text;
        std::uint64_t cap;
    };
    const Case cases[] = {{"300", 307200},
                          {"1", 1024},
                          {"0", 0},
                          {"", 0},
                          {"abc", 0},
                          {"  12x", 12288},
                          {"4294967296", 4294967296ULL * 1024}};
    for (const Case& c : cases)
        EXPECT_EQ(CapFromMaxSize(c.text), c.cap) << c.text;
}

}  // namespace
