#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/QuillonApp.h"
#include "episodes/EpisodeDownload.h"
#include "platform/Http.h"
#include "platform/Thread.h"
#include "res/resource.h"
#include "tests/support/Wait.h"
#include "tests/support/WindowTest.h"

namespace {

class DownloadWorker : public WindowTest {
protected:
    ~DownloadWorker() override { g_bStopDownload = 0; }

    void Start(const std::string& url, const char* path) {
        g_strEpisodeUrl = url.c_str();
        std::strncpy(g_szEpisodePath, path, sizeof g_szEpisodePath - 1);
        StartEpisodeDownload(&Dlg());
    }
    bool WaitForWorkers() {
        return WaitUntil([] { return AfxRunningWorkerThreads() == 0; });
    }
    void ServeBody(const std::string& path, std::shared_ptr<std::string> body) {
        server.server().Get(path, [body](const httplib::Request&, httplib::Response& r) {
            r.set_content(*body, "audio/mpeg");
        });
    }
};

TEST_F(DownloadWorker, CompleteDownloadShowsItsProgressAndEnds) {
    std::atomic<bool> go{false};
    auto body = std::make_shared<std::string>(PatternBody(5 * 4096 + 100));
    ServeHeld(server, "/ep.mp3", body, 4096, [&] { return go.load(); });
    server.Start();
    Open();
    Start(server.url("/ep.mp3"), "\\podcast\\0_0.mp3");
    // Held after the first block: the download is running.
    // Two window calls: STOP shows, then "podcast" hides.
    ASSERT_TRUE(WaitUntil([&] { return Visible(IDC_STOP) && !Visible(IDC_PODCAST); }));
    // What the status line showed, in order: the start, growing byte counts
    // (at most one a frame), the end. The first count is on the screen
    // before the rest of the body may come.
    const auto& texts = StatusTexts();
    ASSERT_TRUE(WaitUntil([&] { return !texts.empty() && texts.back() == "read 4096 bytes"; }));
    go = true;
    ASSERT_TRUE(WaitForWorkers());
    ASSERT_TRUE(WaitUntil([&] {
        return !texts.empty() && texts.back() == "Dbl click to play or go to podcast dir";
    }));
    EXPECT_EQ(data.Read("podcast/0_0.mp3"), *body);
    EXPECT_TRUE(Visible(IDC_PODCAST));
    EXPECT_FALSE(Visible(IDC_STOP));
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts.front(), "Starting podcasting..");
    EXPECT_EQ(texts.back(), "Dbl click to play or go to podcast dir");
    unsigned long last = 0;
    size_t counts = 0;
    for (size_t i = 1; i + 1 < texts.size(); ++i) {
        unsigned long n = 0;
        ASSERT_EQ(std::sscanf(texts[i].c_str(), "read %lu bytes", &n), 1) << texts[i];
        EXPECT_GT(n, last);
        last = n;
        ++counts;
    }
    EXPECT_GE(counts, 1u);
    EXPECT_GE(last, 4096u);
    EXPECT_LE(last, body->size());
}

TEST_F(DownloadWorker, CapEndsTheFileAndSaysSo) {
    server.server().Get("/ep.mp3", [](const httplib::Request& request, httplib::Response& r) {
        r.set_content(PatternBody(std::stoul(request.get_param_value("size"))), "audio/mpeg");
    });
    server.Start();
    Open();
    struct Case {
        const char* maxSize;
        size_t body;
        size_t file;
        std::string status;
    };
    const std::string whole = "Dbl click to play or go to podcast dir";
    const Case cases[] = {
        {"300", 1 << 20, 307200, "Max Size reached: 307200 bytes"},
        {"0", 1 << 20, 0, "Max Size reached: 0 bytes"},
        {"1", 1 << 20, 4096, "Max Size reached: 4096 bytes"},
        {"8", 8192, 8192, whole},  // the cap, but no byte beyond it
        {"0", 0, 0, whole},
        {"300", 5000, 5000, whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("max ") + c.maxSize + ", body " + std::to_string(c.body));
        Dlg().SetDlgItemText(IDC_MAX_SIZE, c.maxSize);
        Start(server.url("/ep.mp3?size=" + std::to_string(c.body)), "\\podcast\\1_2.mp3");
        ASSERT_TRUE(WaitForWorkers());
        EXPECT_TRUE(WaitUntil([&] { return Status() == c.status; })) << Status();
        EXPECT_EQ(data.Read("podcast/1_2.mp3"), PatternBody(c.file));
        EXPECT_TRUE(Visible(IDC_PODCAST));
        EXPECT_FALSE(Visible(IDC_STOP));
    }
}

TEST_F(DownloadWorker, StopMidwayKeepsTheBlocksWrittenBeforeIt) {
    std::atomic<bool> go{false};
    auto body = std::make_shared<std::string>(PatternBody(100 * 4096));
    ServeHeld(server, "/ep.mp3", body, 3 * 4096, [&] { return go.load(); });
    server.Start();
    Open();
    Start(server.url("/ep.mp3"), "\\podcast\\0_0.mp3");
    ASSERT_TRUE(WaitUntil([&] { return Status() == "read 12288 bytes"; }));
    Dlg().Dispatch(Notify::Clicked, IDC_STOP);
    go = true;
    ASSERT_TRUE(WaitForWorkers());
    EXPECT_TRUE(WaitUntil([&] { return Status() == "Download interrupted"; }));
    std::string file = data.Read("podcast/0_0.mp3");
    EXPECT_GE(file.size(), 3u * 4096);
    EXPECT_LT(file.size(), body->size());
    EXPECT_EQ(file.size() % 4096, 0u);
    EXPECT_EQ(file, body->substr(0, file.size()));
    EXPECT_EQ(g_bStopDownload, 0);
    EXPECT_TRUE(Visible(IDC_PODCAST));
    EXPECT_FALSE(Visible(IDC_STOP));
}

TEST_F(DownloadWorker, StaleStopFlagStopsTheNextDownloadAtItsFirstBlock) {
    auto body = std::make_shared<std::string>(PatternBody(50000));
    ServeBody("/ep.mp3", body);
    server.Start();
    Open();
    data.Write("podcast/0_0.mp3", "older");
    g_bStopDownload = 1;
    Start(server.url("/ep.mp3"), "\\podcast\\0_0.mp3");
    ASSERT_TRUE(WaitForWorkers());
    EXPECT_TRUE(WaitUntil([&] { return Status() == "Download interrupted"; }));
    EXPECT_EQ(data.Read("podcast/0_0.mp3"), "");
    EXPECT_EQ(g_bStopDownload, 0);
}

// Downloads that end before or during the transfer: what each shows and
// leaves behind, with the buttons back in every case.
struct WorkerFailure {
    const char* name;
    enum Source { NoUrl, NoServer, NotFound, Moved, Unchanged, CutOff, Served } source;
    const char* devicePath;
    const char* status;  // the status line once the worker has ended
    std::vector<std::string> boxes;
    const char* file;                 // the episode file, relative to the data folder
    std::optional<std::string> left;  // what it holds then; nullopt when it is absent
    bool onlyTheStart;                // no status text besides the start
    bool earlier = true;              // an older episode file is there first
};

class DownloadWorkerFailure : public DownloadWorker,
                              public testing::WithParamInterface<WorkerFailure> {};

TEST_P(DownloadWorkerFailure, ShowsWhatEndedItAndKeepsTheFileRight) {
    const WorkerFailure& c = GetParam();
    server.server().Get("/gone.mp3", [](const httplib::Request&, httplib::Response& r) {
        r.status = 404;
        r.set_content("<html>gone</html>", "text/html");
    });
    server.server().Get("/moved.mp3", [](const httplib::Request&, httplib::Response& r) {
        r.status = 302;  // no Location to follow
        r.set_content("<html>moved</html>", "text/html");
    });
    server.server().Get("/same.mp3",
                        [](const httplib::Request&, httplib::Response& r) { r.status = 304; });
    ServeBody("/ep.mp3", std::make_shared<std::string>("abc"));
    server.Start();
    RawLoopbackServer cut("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                          std::string(9000, 'e'));
    std::string url;
    switch (c.source) {
        case WorkerFailure::NoUrl:
            break;
        case WorkerFailure::NoServer:
            url = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/ep.mp3";
            break;
        case WorkerFailure::NotFound:
            url = server.url("/gone.mp3");
            break;
        case WorkerFailure::Moved:
            url = server.url("/moved.mp3");
            break;
        case WorkerFailure::Unchanged:
            url = server.url("/same.mp3");
            break;
        case WorkerFailure::CutOff:
            url = cut.url("/ep.mp3");
            break;
        case WorkerFailure::Served:
            url = server.url("/ep.mp3");
            break;
    }
    if (c.earlier)
        data.Write("podcast/0_0.mp3", "older");
    Open();
    Start(url, c.devicePath);
    ASSERT_TRUE(WaitForWorkers());
    EXPECT_TRUE(WaitUntil([&] { return Status() == c.status; })) << Status();
    EXPECT_EQ(modal.MessageTexts(), c.boxes);
    if (c.left)
        EXPECT_EQ(data.Read(c.file), *c.left);
    else
        EXPECT_FALSE(data.Exists(c.file));
    if (c.onlyTheStart) {
        for (const auto& text : StatusTexts())
            EXPECT_EQ(text, "Starting podcasting..");
    }
    EXPECT_TRUE(Visible(IDC_PODCAST));
    EXPECT_FALSE(Visible(IDC_STOP));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DownloadWorkerFailure,
    testing::Values(WorkerFailure{"EmptyUrl",
                                  WorkerFailure::NoUrl,
                                  "\\podcast\\0_0.txt",
                                  "Starting podcasting..",
                                  {},
                                  "podcast/0_0.txt",
                                  std::nullopt,
                                  true},
                    WorkerFailure{"NoServer",
                                  WorkerFailure::NoServer,
                                  "\\podcast\\0_0.mp3",
                                  "The episode could not be downloaded",
                                  {"HttpSendRequest failed: 12029\nThe server refused the "
                                   "connection or cannot be reached."},
                                  "podcast/0_0.mp3",
                                  "older",
                                  false},
                    WorkerFailure{"ErrorPage",
                                  WorkerFailure::NotFound,
                                  "\\podcast\\0_0.mp3",
                                  "The episode could not be downloaded",
                                  {"HTTP error 404\n404 Not Found"},
                                  "podcast/0_0.mp3",
                                  "older",
                                  false},
                    // Only a 2xx answer is an episode.
                    WorkerFailure{"RedirectWithoutLocation",
                                  WorkerFailure::Moved,
                                  "\\podcast\\0_0.mp3",
                                  "The episode could not be downloaded",
                                  {"HTTP error 302\n302 Found"},
                                  "podcast/0_0.mp3",
                                  "older",
                                  false},
                    WorkerFailure{"NotModified",
                                  WorkerFailure::Unchanged,
                                  "\\podcast\\0_0.mp3",
                                  "The episode could not be downloaded",
                                  {"HTTP error 304\n304 Not Modified"},
                                  "podcast/0_0.mp3",
                                  "older",
                                  false},
                    WorkerFailure{"BrokeOff",
                                  WorkerFailure::CutOff,
                                  "\\podcast\\0_0.mp3",
                                  "Download broke off after 9000 bytes",
                                  {},
                                  "podcast/0_0.mp3",
                                  "older",
                                  false},
                    WorkerFailure{"BrokeOffWithoutAnEarlierFile",
                                  WorkerFailure::CutOff,
                                  "\\podcast\\0_0.mp3",
                                  "Download broke off after 9000 bytes",
                                  {},
                                  "podcast/0_0.mp3",
                                  std::string(9000, 'e'),
                                  false,
                                  false},
                    WorkerFailure{"CannotCreate",
                                  WorkerFailure::Served,
                                  "\\missing\\0_0.mp3",
                                  "Cannot create \\missing\\0_0.mp3",
                                  {},
                                  "missing/0_0.mp3",
                                  std::nullopt,
                                  false}),
    [](const testing::TestParamInfo<WorkerFailure>& tested) {
        return std::string(tested.param.name);
    });

TEST_F(DownloadWorker, FullDiskStopsTheTransferAndSaysHowMuchTheFileHolds) {
    auto body = std::make_shared<std::string>(PatternBody(1 << 20));
    ServeBody("/ep.mp3", body);
    server.Start();
    Open();
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "with an earlier episode" : "without one");
        if (earlier)
            data.Write("podcast/0_0.mp3", "older");
        // Files may not grow past 100000 bytes, as on a disk that is full.
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = 100000;
        auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        Start(server.url("/ep.mp3"), "\\podcast\\0_0.mp3");
        bool ended = WaitForWorkers();
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);
        ASSERT_TRUE(ended);
        EXPECT_TRUE(WaitUntil([&] {
            return Status() == "Writing \\podcast\\0_0.mp3 failed after 100000 bytes";
        })) << Status();
        EXPECT_EQ(data.Read("podcast/0_0.mp3"), earlier ? "older" : body->substr(0, 100000));
        EXPECT_TRUE(Visible(IDC_PODCAST));
    }
}

TEST_F(DownloadWorker, LaterScanDoesNotChangeARunningDownload) {
    std::atomic<bool> go{false};
    auto first = std::make_shared<std::string>(PatternBody(20000));
    ServeHeld(server, "/first.mp3", first, 4096, [&] { return go.load(); });
    ServeBody("/second.mp3", std::make_shared<std::string>("second"));
    server.Start();
    Open();
    Start(server.url("/first.mp3"), "\\podcast\\0_0.mp3");
    // What a later scan does to the globals while the first download runs.
    g_strEpisodeUrl = server.url("/second.mp3").c_str();
    std::strcpy(g_szEpisodePath, "\\podcast\\1_0.mp3");
    ASSERT_TRUE(WaitUntil([&] { return Visible(IDC_STOP); }));
    go = true;
    ASSERT_TRUE(WaitForWorkers());
    EXPECT_EQ(data.Read("podcast/0_0.mp3"), *first);
    EXPECT_FALSE(data.Exists("podcast/1_0.mp3"));
    EXPECT_EQ(server.hits("/second.mp3"), 0);
}

TEST_F(DownloadWorker, TwoWorkersNeverWriteOneFile) {
    std::atomic<bool> go{false};
    auto body = std::make_shared<std::string>(PatternBody(30000));
    ServeHeld(server, "/ep.mp3", body, 4096, [&] { return go.load(); });
    server.Start();
    Open();
    Start(server.url("/ep.mp3"), "\\podcast\\0_0.mp3");
    // The first worker has its first block and waits for more.
    ASSERT_TRUE(WaitUntil([&] { return Status() == "read 4096 bytes"; }));
    Start(server.url("/ep.mp3"), "\\podcast\\0_0.mp3");
    ASSERT_TRUE(WaitUntil([&] { return Status() == "This episode is downloading already"; }))
        << Status();
    go = true;
    ASSERT_TRUE(WaitForWorkers());
    EXPECT_EQ(data.Read("podcast/0_0.mp3"), *body);
    EXPECT_EQ(server.hits("/ep.mp3"), 1);
}

TEST_F(DownloadWorker, ClosingTheWindowEndsTheDownloadWithinASecond) {
    auto body = std::make_shared<std::string>(PatternBody(1 << 20));
    ServeHeld(server, "/ep.mp3", body, 8192, [] { return false; });  // stalls for good
    server.Start();
    Open();
    Start(server.url("/ep.mp3"), "\\podcast\\0_0.mp3");
    ASSERT_TRUE(WaitUntil([&] { return Status() == "read 8192 bytes"; }));
    auto before = std::chrono::steady_clock::now();
    Dlg().DestroyWindow();
    auto took = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(AfxRunningWorkerThreads(), 0);
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_EQ(data.Read("podcast/0_0.mp3"), body->substr(0, 8192)) << "the partial file stays";
}

TEST_F(DownloadWorker, MaxSizeChangedDuringADownloadKeepsItsCap) {
    std::atomic<bool> go{false};
    auto body = std::make_shared<std::string>(PatternBody(40 * 4096));
    ServeHeld(server, "/ep.mp3", body, 4096, [&] { return go.load(); });
    server.Start();
    Open();
    Dlg().SetDlgItemText(IDC_MAX_SIZE, "8");  // two blocks
    Start(server.url("/ep.mp3"), "\\podcast\\0_0.mp3");
    ASSERT_TRUE(WaitUntil([&] { return Visible(IDC_STOP); }));
    Dlg().SetDlgItemText(IDC_MAX_SIZE, "300");
    go = true;
    ASSERT_TRUE(WaitForWorkers());
    EXPECT_EQ(data.Read("podcast/0_0.mp3").size(), 8192u);
}

}  // namespace
