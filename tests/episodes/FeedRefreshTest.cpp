// A tap of "podcast" refreshes the selected feed: only when it changed,
// following it when it moved for good, reading its relative links.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/QuillonApp.h"
#include "directory/ServiceBase.h"
#include "platform/Thread.h"
#include "res/resource.h"
#include "tests/support/Clicks.h"
#include "tests/support/ServiceBaseForTesting.h"
#include "tests/support/Wait.h"
#include "tests/support/WindowTest.h"

namespace {

constexpr const char* kReport = "/podcast/loginfo/loginfo.php";

// Both arguments go in unescaped, so a caller passes text that is ready for XML, such as `&amp;`
// for an ampersand. The item's title comes before its enclosure and on a line of its own, because
// an enclosure is listed under the last title read before it.
std::string FeedWith(const std::string& channelExtra, const std::string& enclosure) {
    return "<?xml version=\"1.0\"?>\n<rss><channel>\n<title>Show</title>\n" + channelExtra +
           "<item><title>One</title>\n<enclosure url=\"" + enclosure +
           "\" type=\"audio/mpeg\"/></item>\n</channel></rss>\n";
}

class FeedRefresh : public WindowTest {
protected:
    void SetUp() override {
        // Registered for the whole fixture, so that a request to this path gets a plain 200
        // whichever routes a test adds itself.
        server.server().Get(kReport, [](const httplib::Request&, httplib::Response& r) {
            r.set_content("logged", "text/plain");
        });
    }
    // The service base outlives the fixture. Restoring it in the destructor also covers a test
    // that stopped at a fatal assertion; otherwise a later test could be pointed at a server that
    // is gone.
    ~FeedRefresh() override { SetServiceBaseForTesting(DefaultServiceBase()); }

    // The list "300" and `feeds`, feed `selected` chosen as a user would.
    void OpenWith(const std::vector<std::string>& feeds, int selected = 0) {
        SetServiceBaseForTesting(server.url("").c_str());
        std::string list = "300\n";
        for (const std::string& feed : feeds)
            list += feed + "\n";
        // The first line is the Max Size, then comes one feed a line. It is written before Open(),
        // so the window finds the list when it starts. `selected` counts from 0 and is also the
        // number of the feed's copy: feed 1 is kept in podcast/1.txt.
        data.Write("podcast/podcast.txt", list);
        Open();
        ClickEntry(Dlg(), IDC_FEED_LIST, selected);
    }
    // The click returns while the download may still run on a worker thread, so wait for the count
    // of workers to reach 0 before files and requests are looked at. The assertion is fatal for
    // this function alone: after a timeout the calling test goes on.
    void Tap() {
        ClickControl(Dlg(), IDC_PODCAST);
        ASSERT_TRUE(WaitUntil([] { return AfxRunningWorkerThreads() == 0; }));
    }
    // The refresh alone, as a tap runs it for the selected feed; what it
    // says stays in the status line, where a tap's download would replace it.
    std::string Refresh() {
        const int feed = Dlg().GetListBox(IDC_FEED_LIST)->GetCurSel();
        CString name;
        // The position in the list names the copy, so feed 1 gives "\podcast\1.txt". RefreshFeed
        // returns the URL the feed is listed under afterwards, which is the old one unless the
        // feed moved.
        name.Format("\\podcast\\%d.txt", feed);
        return Dlg().RefreshFeed(Dlg().GetDlgItemText(IDC_FEED_URL), name.ToUtf8(), feed).ToUtf8();
    }
    bool Showed(const std::string& text) const {
        const auto& texts = StatusTexts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    // Returns copies in the order of arrival. The result is a snapshot, so a test has to call this
    // again after another tap to see the new requests.
    std::vector<RecordedRequest> RequestsFor(const std::string& path) const {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& request : server.requests()) {
            if (request.path == path)
                found.push_back(request);
        }
        return found;
    }
    // A header that was not sent reads as "", so comparing with "" is how the tests check that a
    // request carried no condition.
    static std::string Header(const RecordedRequest& request, const char* name) {
        auto found = request.headers.find(name);
        return found == request.headers.end() ? std::string() : found->second;
    }
};

// A feed server that validates as real ones do.
struct Validating {
    std::string body;
    std::string etag;          // none when empty
    std::string lastModified;  // none when empty
    std::string newEtag;       // sent with a 304 instead of `etag` when set
    // Number of full responses still to be cut short. Atomic because the server's thread counts it
    // down while the test sets it. It falls below 0 as whole responses go out, so a test assigns a
    // value instead of adding to one.
    std::atomic<int> breaks{0};
};

// The handler keeps a reference to `feed`: a test can change the body or a validator between two
// taps and the next request sees it. `feed` therefore has to live until the last request has been
// answered.
void ServeValidating(LoopbackServer& server, const std::string& path, Validating& feed) {
    server.server().Get(path, [&feed](const httplib::Request& req, httplib::Response& res) {
        const std::string inm = req.get_header_value("If-None-Match");
        const std::string ims = req.get_header_value("If-Modified-Since");
        // If-None-Match decides alone when it is present, and the date counts only without it. The
        // comparison is exact, so a weak tag has to come back with its W/ prefix. The checks for
        // empty keep a request without conditions from matching a feed without validators.
        const bool same = (!inm.empty() && inm == feed.etag) ||
                          (inm.empty() && !ims.empty() && ims == feed.lastModified);
        // Runs after the comparison but before the headers are set, so a request with the old tag
        // still gets its 304 and that same 304 carries the new tag.
        if (same && !feed.newEtag.empty())
            feed.etag = feed.newEtag;
        if (!feed.etag.empty())
            res.set_header("ETag", feed.etag);
        if (!feed.lastModified.empty())
            res.set_header("Last-Modified", feed.lastModified);
        if (same) {
            res.status = 304;
            return;
        }
        // Reached only by full responses, so a 304 does not use up a break. With `breaks` at 1 the
        // next 200 is cut and the one after it is whole. The validators are already set by now: a
        // broken copy arrives with an ETag that must not be used later.
        if (feed.breaks.fetch_sub(1) > 0) {
            auto body = std::make_shared<std::string>(feed.body);
            // Announces the full length, sends the first half and then fails at the next call, so
            // the client sees the connection end early. The provider runs after the handler has
            // returned, which is why it shares ownership of its own copy of the body.
            res.set_content_provider(body->size(), "text/xml",
                                     [body](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset > 0)
                                             return false;
                                         sink.write(body->data(), body->size() / 2);
                                         return true;
                                     });
            return;
        }
        res.set_content(feed.body, "text/xml");
    });
}

struct Validators {
    const char* name;
    const char* etag;
    const char* lastModified;
    const char* expectInm;  // If-None-Match of the second fetch
    const char* expectIms;  // If-Modified-Since of the second fetch
};

class ConditionalRefresh : public FeedRefresh, public ::testing::WithParamInterface<Validators> {};

// The first tap has no copy and asks without conditions. Refresh() makes the second request,
// because its "Feed unchanged" stays in the status line. The 304 has no body, so the copy on disk
// must still equal the first response.
TEST_P(ConditionalRefresh, UnchangedFeedIsNotFetchedAgainAndStillListed) {
    const Validators& v = GetParam();
    Validating feed;
    // Port 1 of the loopback address, where normally nothing listens: the download that a tap
    // starts stays on this machine, and these tests do not depend on its result.
    feed.body = FeedWith("", "http://127.0.0.1:1/a.mp3");
    feed.etag = v.etag;
    feed.lastModified = v.lastModified;
    ServeValidating(server, "/feed.xml", feed);
    server.Start();
    OpenWith({server.url("/feed.xml")});
    Tap();
    EXPECT_EQ(Refresh(), server.url("/feed.xml"));
    EXPECT_EQ(Status(), "Feed unchanged");

    const auto requests = RequestsFor("/feed.xml");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(Header(requests[0], "If-None-Match"), "");
    EXPECT_EQ(Header(requests[0], "If-Modified-Since"), "");
    EXPECT_EQ(Header(requests[1], "If-None-Match"), v.expectInm);
    EXPECT_EQ(Header(requests[1], "If-Modified-Since"), v.expectIms);
    EXPECT_EQ(data.Read("podcast/0.txt"), feed.body);
    // A tap on an unchanged feed lists the copy as if it had just come.
    Tap();
    EXPECT_EQ(RequestsFor("/feed.xml").size(), 3u);
    // A single "One" after two taps: the list is started again for the second scan, not added to.
    EXPECT_EQ(ListEntries(Dlg(), IDC_EPISODE_LIST), (std::vector<std::string>{"One"}));
}

// The expected headers repeat what the server sent, byte for byte, and a validator it never sent
// stays out of the request. The last argument names each case from its `name`, which googletest
// limits to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Servers, ConditionalRefresh,
    ::testing::Values(Validators{"ETag", "\"e1\"", "", "\"e1\"", ""},
                      Validators{"LastModified", "", "Tue, 01 Dec 2026 10:00:00 GMT", "",
                                 "Tue, 01 Dec 2026 10:00:00 GMT"},
                      Validators{"Both", "W/\"e1\"", "Tue, 01 Dec 2026 10:00:00 GMT", "W/\"e1\"",
                                 "Tue, 01 Dec 2026 10:00:00 GMT"}),
    [](const auto& param) { return std::string(param.param.name); });

// With neither validator stored there is nothing to make a condition of, so the second fetch is a
// full 200 and must not be reported as unchanged, even though its body is the same.
TEST_F(FeedRefresh, ServerWithoutValidatorsIsAskedPlainly) {
    Validating feed;
    feed.body = FeedWith("", "http://127.0.0.1:1/a.mp3");
    ServeValidating(server, "/feed.xml", feed);
    server.Start();
    OpenWith({server.url("/feed.xml")});
    Tap();
    Refresh();
    const auto requests = RequestsFor("/feed.xml");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(Header(requests[1], "If-None-Match"), "");
    EXPECT_EQ(Header(requests[1], "If-Modified-Since"), "");
    EXPECT_NE(Status(), "Feed unchanged");
}

TEST_F(FeedRefresh, NotModifiedTakesANewValidatorAndAChangeReplacesTheCopy) {
    Validating feed;
    feed.body = FeedWith("", "http://127.0.0.1:1/a.mp3");
    feed.etag = "\"e1\"";
    feed.newEtag = "\"e2\"";
    ServeValidating(server, "/feed.xml", feed);
    server.Start();
    OpenWith({server.url("/feed.xml")});
    // The first tap gets a 200 with "e1". The second sends "e1" and gets a 304 carrying "e2". The
    // third has to send "e2", which shows that validators are taken from a 304 as well.
    Tap();
    Tap();
    Tap();
    auto requests = RequestsFor("/feed.xml");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(Header(requests[1], "If-None-Match"), "\"e1\"");
    EXPECT_EQ(Header(requests[2], "If-None-Match"), "\"e2\"");

    // Changed: a 200 to the conditional request, handled as any fetch.
    feed.body = FeedWith("", "http://127.0.0.1:1/b.mp3");
    feed.etag = "\"e3\"";
    Tap();
    EXPECT_EQ(data.Read("podcast/0.txt"), feed.body);
    // The fourth request still carried "e2", which no longer matches, and brought the new body
    // with "e3". This fifth one shows that "e3" replaced the older tag together with the copy.
    Tap();
    requests = RequestsFor("/feed.xml");
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(Header(requests[4], "If-None-Match"), "\"e3\"");
}

// A condition is only right while the copy on disk is the whole body that the validator belongs
// to. If a spoiled copy were asked for with its tag, the server would answer 304 and the bad copy
// would stay for good.
TEST_F(FeedRefresh, MissingCappedBrokenOrAlteredCopyIsFetchedWithoutConditions) {
    Validating feed;
    // Larger than one KB, so a Max Size of 1 cuts it.
    feed.body = FeedWith("<description>" + std::string(6000, 'x') + "</description>\n",
                         "http://127.0.0.1:1/a.mp3");
    feed.etag = "\"e1\"";
    ServeValidating(server, "/feed.xml", feed);
    server.Start();
    OpenWith({server.url("/feed.xml")});
    const struct {
        const char* name;
        std::function<void()> spoil;  // after a whole fetch, before the next
    } cases[] = {
        {"missing", [&] { std::filesystem::remove(data.File("podcast/0.txt")); }},
        {"altered", [&] { data.Write("podcast/0.txt", "<rss/>\n"); }},
        {"capped",
         [&] {
             // Changed, and cut by a Max Size of 1.
             feed.etag = "\"e2\"";
             // The new tag above is needed for the cut: with the old one the server would answer
             // 304 and no body would come that Max Size could shorten. The limit goes back to 300
             // afterwards so that the next fetch can be whole.
             Dlg().SetDlgItemText(IDC_MAX_SIZE, "1");
             Tap();
             Dlg().SetDlgItemText(IDC_MAX_SIZE, "300");
         }},
        {"broken",
         [&] {
             // Without the copy the request carries no condition and gets a 200, the kind of
             // response that `breaks` applies to.
             std::filesystem::remove(data.File("podcast/0.txt"));
             feed.breaks = 1;
             Tap();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tap();
        // Each case has to start from a whole copy with a stored tag. Otherwise a request without
        // conditions would prove nothing about the way this case spoils it.
        ASSERT_EQ(data.Read("podcast/0.txt"), feed.body);
        c.spoil();
        Tap();
        const auto requests = RequestsFor("/feed.xml");
        EXPECT_EQ(Header(requests.back(), "If-None-Match"), "");
        EXPECT_EQ(data.Read("podcast/0.txt"), feed.body);
    }
}

// Each hop is served at /hN and sends on to the next; the last at /feed.xml.
struct Chain {
    const char* name;
    // Element N is the status with which /hN redirects.
    std::vector<int> statuses;
    // True when the feed's line in the list must become the last URL of the chain.
    bool moves;
};

class MovedFeed : public FeedRefresh, public ::testing::WithParamInterface<Chain> {};

TEST_P(MovedFeed, OnlyPermanentRedirectsAllTheWayChangeTheListLine) {
    const Chain& chain = GetParam();
    const size_t hops = chain.statuses.size();
    for (size_t i = 0; i < hops; ++i) {
        // For three statuses the hops are /h0 to /h1, /h1 to /h2 and /h2 to /feed.xml; for a
        // single one /h0 leads straight to /feed.xml. `next` and `status` are captured by value
        // because they end with each turn of the loop.
        const std::string next = i + 1 < hops ? "/h" + std::to_string(i + 1) : "/feed.xml";
        const int status = chain.statuses[i];
        server.server().Get("/h" + std::to_string(i),
                            [this, next, status](const httplib::Request&, httplib::Response& res) {
                                res.set_redirect(server.url(next), status);
                            });
    }
    const std::string body = FeedWith("", "ep.mp3");
    server.server().Get("/feed.xml", [body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "text/xml");
    });
    server.server().Get("/ep.mp3", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("audio", "audio/mpeg");
    });
    server.Start();
    const std::string first = server.url("/h0");
    // The feed under test sits between two others, so a write to the wrong line, a lost line or a
    // shifted selection would show in the checks below.
    OpenWith({"http://one.test/a", first, "http://three.test/c"}, 1);
    const std::string now = chain.moves ? server.url("/feed.xml") : first;
    EXPECT_EQ(Refresh(), now);
    // Compares two truth values, so it also requires that a feed which stays put is not reported
    // as moved.
    EXPECT_EQ(Status() == "Feed moved to " + now, chain.moves) << Status();
    EXPECT_EQ(data.Read("podcast/podcast.txt"),
              "300\nhttp://one.test/a\n" + now + "\nhttp://three.test/c\n");
    EXPECT_EQ(ListEntries(Dlg(), IDC_FEED_LIST),
              (std::vector<std::string>{"http://one.test/a", now, "http://three.test/c"}));
    EXPECT_EQ(Dlg().GetListBox(IDC_FEED_LIST)->GetCurSel(), 1);
    EXPECT_EQ(Dlg().GetDlgItemText(IDC_FEED_URL).ToUtf8(), now);

    // A tap asks the new home straight away. The copy keeps its number, and
    // its links are read against where it came from.
    Tap();
    // Refresh() asked /h0 once. A moved feed is now asked at /feed.xml directly, so the count
    // stays at 1; otherwise the tap goes through /h0 again and makes it 2.
    EXPECT_EQ(RequestsFor("/h0").size(), chain.moves ? 1u : 2u);
    EXPECT_EQ(data.Read("podcast/1.txt"), body);
    EXPECT_EQ(g_strEpisodeUrl.ToUtf8(), server.url("/ep.mp3"));
    EXPECT_EQ(data.Read("podcast/podcast.txt"),
              "300\nhttp://one.test/a\n" + now + "\nhttp://three.test/c\n");
}

// One temporary hop anywhere keeps the original line. In the 301 then 302 case the line stays at
// /h0 and does not advance to /h1, although the first hop alone was permanent.
INSTANTIATE_TEST_SUITE_P(Chains, MovedFeed,
                         ::testing::Values(Chain{"Once301", {301}, true},
                                           Chain{"Once308", {308}, true},
                                           Chain{"Permanent301Then308", {301, 308, 301}, true},
                                           Chain{"Once302", {302}, false},
                                           Chain{"Once303", {303}, false},
                                           Chain{"Once307", {307}, false},
                                           Chain{"Permanent301Then302", {301, 302}, false},
                                           Chain{"Temporary307Then308", {307, 308}, false}),
                         [](const auto& param) { return std::string(param.param.name); });

struct NamedHome {
    const char* name;
    // The marker is needed because the parameters are built before the test has a server whose URL
    // could be written here.
    const char* tag;     // the channel's new-feed-url text; "SELF" for its own URL
    const char* listed;  // the line afterwards; null when it stays
};

class NewFeedUrl : public FeedRefresh, public ::testing::WithParamInterface<NamedHome> {};

// The tag is read from a body that came with a plain 200, so the move happens without a redirect.
// Refresh() returns the new address although the feed was fetched from the old one, and the list
// file, the URL field and the status line must agree with it.
TEST_P(NewFeedUrl, InTheChannelMovesTheFeedWhenItNamesAnotherWebUrl) {
    const NamedHome& home = GetParam();
    const std::string url = server.url("/feed.xml");
    const std::string tag = std::string(home.tag) == "SELF" ? url : home.tag;
    const std::string body = FeedWith("<itunes:new-feed-url>" + tag + "</itunes:new-feed-url>\n",
                                      "http://127.0.0.1:1/a.mp3");
    server.server().Get("/feed.xml", [body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "text/xml");
    });
    server.Start();
    OpenWith({"http://one.test/a", url}, 1);
    const std::string listed = home.listed != nullptr ? home.listed : url;
    EXPECT_EQ(Refresh(), listed);
    EXPECT_EQ(data.Read("podcast/podcast.txt"), "300\nhttp://one.test/a\n" + listed + "\n");
    EXPECT_EQ(Status() == "Feed moved to " + listed, home.listed != nullptr) << Status();
    EXPECT_EQ(Dlg().GetDlgItemText(IDC_FEED_URL).ToUtf8(), listed);
    EXPECT_EQ(Dlg().GetListBox(IDC_FEED_LIST)->GetCurSel(), 1);
}

// The tag's text is decoded and trimmed before it is listed: `&amp;` becomes "&" and the outer
// spaces go. The scheme is recognised in either case but kept as written. The feed's own URL,
// another scheme or an empty tag leaves the line alone.
INSTANTIATE_TEST_SUITE_P(
    Channels, NewFeedUrl,
    ::testing::Values(NamedHome{"Http", "http://new.test/feed?a=1&amp;b=2",
                                "http://new.test/feed?a=1&b=2"},
                      NamedHome{"HttpsWithSpaces", "  https://new.test/f  ", "https://new.test/f"},
                      NamedHome{"UpperCaseScheme", "HTTPS://new.test/f", "HTTPS://new.test/f"},
                      NamedHome{"Itself", "SELF", nullptr},
                      NamedHome{"NotTheWeb", "ftp://new.test/f", nullptr},
                      NamedHome{"Empty", "", nullptr}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(FeedRefresh, EnclosureUrlsAreTrimmedAndResolvedAgainstTheFeed) {
    std::string enclosure;
    server.server().Get("/shows/x/feed.xml",
                        [&enclosure](const httplib::Request&, httplib::Response& res) {
                            res.set_content(FeedWith("", enclosure), "text/xml");
                        });
    server.server().Get("/old.xml", [this](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(server.url("/shows/x/feed.xml"), 302);
    });
    // The server matches decoded paths, hence the blank in "/shows/a b.m4a". The body repeats the
    // path, so the saved file tells which route it came from.
    for (const char* path : {"/shows/x/ep.mp3", "/shows/a b.m4a", "/ep.ogg", "/shows/x/e.mp3"}) {
        server.server().Get(path, [path](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string("audio at ") + path, "audio/mpeg");
        });
    }
    server.Start();
    const struct {
        const char* name;
        std::string feed;
        std::string enclosure;
        std::string fetched;  // path on the server, decoded
        std::string file;
        // Only the encoded case sets this. The server decodes the path, so the raw target is what
        // shows that "%20" was sent unchanged and not encoded a second time.
        std::string target = {};  // on the request line, when not `fetched`
    } cases[] = {
        {"leading space", "/shows/x/feed.xml", "  " + server.url("/ep.ogg"), "/ep.ogg", "0_0.ogg"},
        {"trailing white space", "/shows/x/feed.xml", server.url("/ep.ogg") + "\t \r", "/ep.ogg",
         "0_0.ogg"},
        {"relative", "/shows/x/feed.xml", "ep.mp3", "/shows/x/ep.mp3", "0_0.mp3"},
        {"up and encoded", "/shows/x/feed.xml", " ../a%20b.m4a ", "/shows/a b.m4a", "0_0.m4a",
         "/shows/a%20b.m4a"},
        {"absolute path", "/shows/x/feed.xml", "/ep.ogg", "/ep.ogg", "0_0.ogg"},
        {"after a redirect", "/old.xml", "./e.mp3", "/shows/x/e.mp3", "0_0.mp3"},
    };
    OpenWith({server.url("/shows/x/feed.xml")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        enclosure = c.enclosure;
        // Only the URL field changes. Feed 0 stays selected, so the episode is saved as 0_0 with
        // the ending of its URL. For /old.xml, "./e.mp3" has to resolve against the redirect's
        // target: /shows/x/e.mp3, not /e.mp3.
        Dlg().SetDlgItemText(IDC_FEED_URL, server.url(c.feed).c_str());
        // Several cases save to the same name, so an earlier file has to go or it could pass for
        // this tap's download.
        std::filesystem::remove(data.File("podcast/" + c.file));
        // /ep.ogg is fetched by three cases, so the check is on one more request than before, not
        // on a total.
        const size_t before = RequestsFor(c.fetched).size();
        Tap();
        const auto requests = RequestsFor(c.fetched);
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().target, c.target.empty() ? c.fetched : c.target);
        EXPECT_EQ(data.Read("podcast/" + c.file), "audio at " + c.fetched);
        EXPECT_TRUE(modal.MessageTexts().empty());
    }
}

}  // namespace
