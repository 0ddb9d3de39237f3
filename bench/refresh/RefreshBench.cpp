// Refreshing 41 feeds that have not changed, through the window's own
// refresh, against a loopback server that validates as feed hosts do:
//   unconditional  every copy's validators dropped first, so each feed
//                  comes whole: the refresh as it was before validators
//   conditional    the validators of the last fetch sent along, so each
//                  answer is a 304
// Each of RUNS rounds (default 5) runs both passes, the order alternating.
// It prints each pass's best time and the bytes the client received (status
// lines, headers and bodies as the server wrote them), and the ratio of
// conditional to unconditional for both. The feeds are generated, from a
// dozen items to well over a thousand, as podcast hosts publish them.
//   bench_refresh [--keep DIR]   (DIR: where the feeds are also written)
#include <httplib.h>

#include <QApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/QuillonDlg.h"
#include "platform/DeviceFiles.h"
#include "platform/Http.h"
#include "platform/WinApp.h"
#include "res/resource.h"

namespace {

constexpr int kFeeds = 41;
using Clock = std::chrono::steady_clock;

// Items per feed: a few new shows, many with a year or two of weekly
// episodes, some daily ones with a long back catalogue.
constexpr int kItems[kFeeds] = {12,  15,  20,  24,  30,   36,   40,   45,  52,  52,  60,
                                70,  80,  90,  100, 104,  110,  120,  130, 150, 156, 180,
                                200, 220, 250, 260, 300,  320,  350,  400, 450, 500, 520,
                                600, 700, 800, 900, 1000, 1100, 1300, 1500};

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string MakeFeed(int feed, int items) {
    static const char* const kWords[] = {
        "market", "river", "history", "science", "garden", "music",  "city",    "kitchen",
        "story",  "night", "engine",  "island",  "letter", "season", "library", "weather"};
    unsigned seed = 2166136261u ^ static_cast<unsigned>(feed);
    auto word = [&] {
        seed = seed * 1664525u + 1013904223u;
        return std::string(kWords[(seed >> 16) % 16]);
    };
    std::string host = "media" + std::to_string(feed % 7) + ".example";
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<rss version=\"2.0\" xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\" "
        "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\">\n<channel>\n";
    out += "<title>The " + word() + " & " + word() + " show</title>\n";
    out += "<link>https://" + host + "/show" + std::to_string(feed) + "</link>\n";
    out += "<language>en-us</language>\n<itunes:author>" + word() + " media</itunes:author>\n";
    out += "<description>" + Escaped("Conversations about " + word() + " and " + word() + ".") +
           "</description>\n";
    out += "<itunes:image href=\"https://" + host + "/art" + std::to_string(feed) + ".jpg\"/>\n";
    for (int i = items; i > 0; --i) {
        std::string paragraph;
        for (int w = 0; w < 60; ++w)
            paragraph += word() + (w % 12 == 11 ? ". " : " ");
        out += "<item>\n<title>" + std::to_string(i) + ": the " + word() + " of the " + word() +
               "</title>\n";
        out += "<guid isPermaLink=\"false\">show" + std::to_string(feed) + "-ep" +
               std::to_string(i) + "</guid>\n";
        out +=
            "<pubDate>Mon, 0" + std::to_string(1 + i % 9) + " Jun 2026 06:00:00 +0000</pubDate>\n";
        out += "<description>" + Escaped(paragraph) + "</description>\n";
        out += "<content:encoded><![CDATA[<p>" + paragraph + "</p><p>" + paragraph +
               "</p>]]></content:encoded>\n";
        out += "<itunes:duration>" + std::to_string(20 + i % 40) + ":" +
               std::to_string(10 + i % 50) + "</itunes:duration>\n";
        out += "<enclosure url=\"https://" + host + "/show" + std::to_string(feed) + "/ep" +
               std::to_string(i) + ".mp3\" length=\"" + std::to_string(20000000 + i * 997) +
               "\" type=\"audio/mpeg\"/>\n</item>\n";
    }
    out += "</channel>\n</rss>\n";
    return out;
}

// A feed host: ETag and Last-Modified on every answer, 304 when either
// validator the client sends still holds.
class FeedHost {
public:
    explicit FeedHost(std::vector<std::string> feeds) : m_feeds(std::move(feeds)) {
        m_server.Get(R"(/feeds/(\d+)\.xml)",
                     [this](const httplib::Request& req, httplib::Response& res) {
                         const size_t n = std::stoul(req.matches[1]);
                         if (n >= m_feeds.size()) {
                             res.status = 404;
                             return;
                         }
                         const std::string etag = "\"show" + std::to_string(n) + "-r1\"";
                         const std::string modified = "Mon, 01 Jun 2026 06:00:00 GMT";
                         res.set_header("ETag", etag);
                         res.set_header("Last-Modified", modified);
                         if (req.get_header_value("If-None-Match") == etag ||
                             (!req.has_header("If-None-Match") &&
                              req.get_header_value("If-Modified-Since") == modified)) {
                             res.status = 304;
                             ++m_notModified;
                             return;
                         }
                         res.set_content(m_feeds[n], "application/rss+xml");
                     });
        // Runs once the answer is written, with every header it carried.
        m_server.set_logger([this](const httplib::Request&, const httplib::Response& res) {
            // "HTTP/1.1 200 OK" or "... 304 Not Modified", CR LF, and the
            // blank line after the headers.
            std::uint64_t bytes =
                std::strlen(res.status == 304 ? "HTTP/1.1 304 Not Modified" : "HTTP/1.1 200 OK") +
                2 + 2;
            for (const auto& [name, value] : res.headers)
                bytes += name.size() + 2 + value.size() + 2;
            m_bytes += bytes + res.body.size();
        });
        m_server.set_tcp_nodelay(true);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (m_port > 0 && !m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FeedHost() {
        m_server.stop();
        m_thread.join();
    }
    std::string Url(int feed) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/feeds/" + std::to_string(feed) +
               ".xml";
    }
    std::uint64_t TakeBytes() { return m_bytes.exchange(0); }
    int TakeNotModified() { return m_notModified.exchange(0); }
    bool Running() const { return m_port > 0; }

private:
    std::vector<std::string> m_feeds;
    httplib::Server m_server;
    int m_port = -1;
    std::thread m_thread;
    std::atomic<std::uint64_t> m_bytes{0};
    std::atomic<int> m_notModified{0};
};

struct Pass {
    double seconds = 1e30;
    std::uint64_t bytes = 0;
};

std::string FeedPath(int feed) {
    return "\\podcast\\" + std::to_string(feed) + ".txt";
}

// One refresh of every feed, as the window's podcast button refreshes one.
// False when a refresh did not end as the pass expects.
bool RunPass(CQuillonDlg& dlg, FeedHost& host, bool conditional, Pass& best) {
    if (!conditional) {
        for (int feed = 0; feed < kFeeds; ++feed)
            DeleteDeviceFile("\\podcast\\." + std::to_string(feed) + ".txt.state");
    }
    host.TakeBytes();
    host.TakeNotModified();
    const auto start = Clock::now();
    for (int feed = 0; feed < kFeeds; ++feed)
        dlg.RefreshFeed(host.Url(feed).c_str(), FeedPath(feed), feed);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::uint64_t bytes = host.TakeBytes();
    const int notModified = host.TakeNotModified();
    if (notModified != (conditional ? kFeeds : 0)) {
        std::fprintf(stderr, "%s pass: %d of %d answers were 304\n",
                     conditional ? "conditional" : "unconditional", notModified, kFeeds);
        return false;
    }
    best.seconds = std::min(best.seconds, seconds);
    best.bytes = bytes;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* keep = argc == 3 && std::strcmp(argv[1], "--keep") == 0 ? argv[2] : nullptr;
    if (argc != 1 && keep == nullptr) {
        std::fprintf(stderr, "usage: %s [--keep DIR]\n", argv[0]);
        return 2;
    }
    int runs = 5;
    if (const char* text = std::getenv("RUNS"); text != nullptr && std::atoi(text) > 0)
        runs = std::atoi(text);

    std::vector<std::string> feeds;
    std::uint64_t total = 0;
    for (int feed = 0; feed < kFeeds; ++feed) {
        feeds.push_back(MakeFeed(feed, kItems[feed]));
        total += feeds.back().size();
        if (keep != nullptr)
            std::ofstream(std::string(keep) + "/" + std::to_string(feed) + ".xml", std::ios::binary)
                << feeds.back();
    }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    HttpGlobalInit();
    QApplication app(argc, argv);
    AfxInitResources();
    QTemporaryDir root;
    FeedHost host(feeds);
    if (!root.isValid() || !SetDataFolder(root.path().toStdString(), false) || !host.Running()) {
        std::fprintf(stderr, "cannot set up the data folder or the server\n");
        return 1;
    }
    // Its construction makes the podcast folder.
    CQuillonDlg dlg;
    std::string list = "300\n";
    for (int feed = 0; feed < kFeeds; ++feed)
        list += host.Url(feed) + "\n";
    std::FILE* file = OpenDeviceFile("\\podcast\\podcast.txt", "wb");
    if (file == nullptr || std::fwrite(list.data(), 1, list.size(), file) != list.size() ||
        std::fclose(file) != 0) {
        std::fprintf(stderr, "cannot write the feed list\n");
        return 1;
    }
    if (!dlg.Create()) {
        std::fprintf(stderr, "cannot open the window\n");
        return 1;
    }
    // The largest feed must come whole, or it is never asked conditionally.
    dlg.SetDlgItemText(IDC_MAX_SIZE, "1000000");

    Pass unconditional;
    Pass conditional;
    Pass warmUp;
    bool ok = RunPass(dlg, host, false, warmUp);
    for (int round = 0; ok && round < runs; ++round) {
        const bool conditionalFirst = round % 2 == 1;
        ok = RunPass(dlg, host, conditionalFirst, conditionalFirst ? conditional : unconditional) &&
             RunPass(dlg, host, !conditionalFirst, conditionalFirst ? unconditional : conditional);
    }
    dlg.DestroyWindow();
    if (!ok)
        return 1;

    std::printf("%d feeds, %.1f MB in all, %d rounds, best times\n", kFeeds, total / 1e6, runs);
    std::printf("  unconditional  %8.3f s  %12llu bytes received\n", unconditional.seconds,
                static_cast<unsigned long long>(unconditional.bytes));
    std::printf("  conditional    %8.3f s  %12llu bytes received\n", conditional.seconds,
                static_cast<unsigned long long>(conditional.bytes));
    std::printf("  conditional / unconditional: time %.3f, bytes %.5f\n",
                conditional.seconds / unconditional.seconds,
                static_cast<double>(conditional.bytes) / static_cast<double>(unconditional.bytes));
    return 0;
}
