// Continuing an episode that ended short, against servers that honour,
// ignore and misreport ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "app/QuillonApp.h"
#include "episodes/EpisodeDownload.h"
#include "platform/Thread.h"
#include "res/resource.h"
#include "tests/support/Wait.h"
#include "tests/support/WindowTest.h"

namespace {

// The same file under two names: the device path is what the download is given, while kFile is
// relative to the test's data directory. The record lies beside the file, with a leading dot and
// ".resume" added.
constexpr const char* kDevicePath = "\\podcast\\0_0.mp3";
constexpr const char* kFile = "podcast/0_0.mp3";
constexpr const char* kRecord = "podcast/.0_0.mp3.resume";
// Not a multiple of the 4096-byte block: nine blocks make 36864 and the last one has 3136, so a
// short final block is covered too.
constexpr size_t kSize = 40000;
// "8" KB: the capped first download ends at the second block.
constexpr size_t kCapped = 8192;

// How the episode's server answers a range request.
enum class Ranges {
    Honour,       // 206 from the asked offset while If-Range matches, else 200
    Ignore,       // always 200 with the whole body
    OtherOffset,  // 206 that starts 4096 bytes before the asked offset
    OtherTotal,   // 206 from the offset, but a total one byte larger
    BreakOff,     // as Honour, but the 206 ends after 3 blocks, cut off
};

// Shared between the test and the server's handler, which keeps a reference, so it must outlive
// the requests for it. The atomics may change during an answer; the other fields are changed
// between downloads.
struct Episode {
    std::shared_ptr<std::string> body = std::make_shared<std::string>(PatternBody(kSize));
    std::string etag = "\"v1\"";
    Ranges ranges = Ranges::Honour;
    std::atomic<int> breaks{0};  // cut-off answers still to give
    // A 206 sends its first block, then waits for this, so that the test
    // can see the notice before the transfer ends.
    std::atomic<bool> release{true};
    LoopbackServer* server = nullptr;
};

// `count` bytes of `body` from `from`; fewer, and the connection is cut.
void Send(httplib::Response& res, std::shared_ptr<std::string> body, size_t from, size_t count,
          std::function<bool()> hold = {}) {
    // With nothing to hold or cut, the rest of the body goes out as an ordinary complete answer.
    if (from + count >= body->size() && !hold) {
        res.set_content(body->substr(from), "audio/mpeg");
        return;
    }
    count = std::min(count, body->size() - from);
    // The length announced is the whole rest even when count is smaller. That is what makes the
    // client see a broken transfer and not a short file. The captured pointer keeps the body alive
    // while it is being sent.
    res.set_content_provider(
        body->size() - from, "audio/mpeg",
        [body, from, count, hold](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset >= count)
                return false;  // cut off
            size_t size = count - offset;
            // Asked again after the first block, this waits for the test before it sends more; if
            // the wait is given up, the transfer breaks off.
            if (hold && offset > 0 && !hold())
                return false;
            // Without this limit the first write would carry everything, and nothing would be left
            // to hold back.
            if (hold && offset == 0)
                size = std::min<size_t>(size, 4096);
            sink.write(body->data() + from + offset, size);
            return true;
        });
}

void Serve(LoopbackServer& server, Episode& episode) {
    episode.server = &server;
    server.server().Get("/ep.mp3", [&episode](const httplib::Request& req, httplib::Response& res) {
        // The library would answer the range itself; these answers are ours.
        const_cast<httplib::Request&>(req).ranges.clear();
        const std::string& body = *episode.body;
        res.set_header("ETag", episode.etag);
        const std::string range = req.get_header_value("Range");
        size_t offset = 0;
        // A range counts only if its If-Range names the current ETag. After the episode has
        // changed, the same request therefore gets the whole new body with a 200.
        const bool asked = std::sscanf(range.c_str(), "bytes=%zu-", &offset) == 1 &&
                           req.get_header_value("If-Range") == episode.etag;
        if (!asked || episode.ranges == Ranges::Ignore) {
            res.status = 200;
            // No hold is passed here: an answer with the whole file never waits for release.
            Send(res, episode.body, 0, body.size());
            return;
        }
        if (offset >= body.size()) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(body.size()));
            return;
        }
        size_t first = offset;
        size_t total = body.size();
        // For offset 8192 the answer starts at 4096 and its header says so: "bytes
        // 4096-39999/40000". Appending it unchecked would repeat a block.
        if (episode.ranges == Ranges::OtherOffset)
            first -= 4096;
        if (episode.ranges == Ranges::OtherTotal)
            total += 1;
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                            std::to_string(body.size() - 1) + "/" +
                                            std::to_string(total));
        // In a cut answer three blocks, 12288 bytes, arrive although the headers promise the full
        // rest. The counter drops with each such request, so breaks = 1 cuts the first one and
        // lets the next run to its end.
        size_t count = body.size() - first;
        if (episode.ranges == Ranges::BreakOff && episode.breaks.fetch_sub(1) > 0)
            count = 3 * 4096;
        Send(res, episode.body, first, count, [&episode] {
            return episode.server->HoldUntil([&episode] { return episode.release.load(); });
        });
    });
}

class Resume : public WindowTest {
protected:
    // The stop flag is global; left set by a stopped download, it would reach into the next test.
    ~Resume() override { g_bStopDownload = 0; }

    // One download of the episode with Max Size `kilobytes`, to its end. A
    // range the server honours waits until the status line has shown
    // `notice`.
    void Download(const char* kilobytes, Episode* episode = nullptr, std::string notice = {}) {
        // Cleared before the download starts, otherwise the transfer could be over before the
        // notice has been looked for.
        if (episode != nullptr)
            episode->release = false;
        Dlg().SetDlgItemText(IDC_MAX_SIZE, kilobytes);
        // The download takes its source and target from these globals, so both are set before it
        // starts.
        g_strEpisodeUrl = server.url("/ep.mp3").c_str();
        std::strncpy(g_szEpisodePath, kDevicePath, sizeof g_szEpisodePath - 1);
        StartEpisodeDownload(&Dlg());
        if (episode != nullptr) {
            // A server that sends a 200 leads to no notice at all, so the end of the worker also
            // ends this wait. The caller then checks whether the notice was shown.
            EXPECT_TRUE(WaitUntil([&] { return Showed(notice) || AfxRunningWorkerThreads() == 0; }))
                << notice;
            episode->release = true;
        }
        ASSERT_TRUE(WaitUntil([] { return AfxRunningWorkerThreads() == 0; }));
    }
    // Searches all texts the status line has had, since the notice is soon replaced by later ones.
    bool Showed(const std::string& text) const {
        const auto& texts = StatusTexts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    std::vector<RecordedRequest> EpisodeRequests() const {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& request : server.requests()) {
            if (request.path == "/ep.mp3")
                found.push_back(request);
        }
        return found;
    }
    // A header that was not sent reads as "", which is how the tests check for a request without
    // Range.
    static std::string Header(const RecordedRequest& request, const char* name) {
        auto found = request.headers.find(name);
        return found == request.headers.end() ? std::string() : found->second;
    }
};

TEST_F(Resume, CappedDownloadLeavesARecordAndContinuesToTheNewCap) {
    Episode episode;
    Serve(server, episode);
    server.Start();
    Open();
    Download("8");
    ASSERT_EQ(data.Read(kFile), episode.body->substr(0, kCapped));
    // The record keeps what a later request needs: the bytes on disk, the full size, the address
    // they came from and the validator to send as If-Range.
    EXPECT_EQ(data.Read(kRecord),
              "length 8192\ntotal 40000\nurl " + server.url("/ep.mp3") + "\nvalidator \"v1\"\n");

    // Raised to 20 KB: the cap counts the whole file, not the bytes added.
    Download("20", &episode, "Resuming at 8192 bytes");
    auto requests = EpisodeRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(Header(requests[1], "Range"), "bytes=8192-");
    EXPECT_EQ(Header(requests[1], "If-Range"), "\"v1\"");
    EXPECT_TRUE(Showed("Resuming at 8192 bytes"));
    // 20 KB is 20480 bytes in all, so this download added 12288 to the 8192 already there.
    EXPECT_EQ(data.Read(kFile), episode.body->substr(0, 20480));
    EXPECT_EQ(Status(), "Max Size reached: 20480 bytes");

    Download("300", &episode, "Resuming at 20480 bytes");
    EXPECT_TRUE(Showed("Resuming at 20480 bytes"));
    EXPECT_EQ(data.Read(kFile), *episode.body);
    EXPECT_EQ(Status(), "Dbl click to play or go to podcast dir");
    // A complete file needs no record; one left behind would make the next download ask for a
    // range.
    EXPECT_FALSE(data.Exists(kRecord));
    EXPECT_FALSE(data.Exists("podcast/.0_0.mp3.part"));
    EXPECT_EQ(EpisodeRequests().size(), 3u);
}

struct Answer {
    const char* name;
    Ranges ranges;
    bool newVersion;  // the server has another file under a new ETag
    size_t requests;  // episode requests of the second download
    bool resumed;     // "Resuming at 8192 bytes" was shown
};

class ResumeAnswers : public Resume, public ::testing::WithParamInterface<Answer> {};

TEST_P(ResumeAnswers, EndWithTheServersWholeFile) {
    const Answer& answer = GetParam();
    Episode episode;
    Serve(server, episode);
    server.Start();
    Open();
    Download("8");
    ASSERT_TRUE(data.Exists(kRecord));

    // Changed after the capped download, so the record on disk still describes the first version,
    // with "v1".
    episode.ranges = answer.ranges;
    if (answer.newVersion) {
        // The new body has 45000 bytes in reversed order, so neither its length nor its beginning
        // fits the 8192 bytes kept. Any old bytes left in the file would fail the comparison
        // below.
        std::string changed = PatternBody(kSize + 5000);
        std::reverse(changed.begin(), changed.end());
        episode.body = std::make_shared<std::string>(changed);
        episode.etag = "\"v2\"";
    }
    Download("300", &episode, "Resuming at 8192 bytes");
    const auto requests = EpisodeRequests();
    // The 1 is the capped download. A usable answer, be it 206 or 200, takes one more request; a
    // 206 with the wrong offset or total is dropped and followed by a second request.
    ASSERT_EQ(requests.size(), 1 + answer.requests);
    EXPECT_EQ(Header(requests[1], "Range"), "bytes=8192-");
    // Starting over asks for the whole file.
    if (answer.requests == 2) {
        // Without a Range the server sends a plain 200 whatever its mode, so starting over cannot
        // meet the same wrong answer again.
        EXPECT_EQ(Header(requests[2], "Range"), "");
    }
    EXPECT_EQ(Showed("Resuming at 8192 bytes"), answer.resumed);
    EXPECT_EQ(data.Read(kFile), *episode.body);
    EXPECT_EQ(Status(), "Dbl click to play or go to podcast dir");
    EXPECT_FALSE(data.Exists(kRecord));
}

// In the last four rows the notice must not appear, because the kept bytes are not continued: the
// server either sends the whole file at once or describes a part that does not fit.
INSTANTIATE_TEST_SUITE_P(
    Servers, ResumeAnswers,
    ::testing::Values(Answer{"Honoured", Ranges::Honour, false, 1, true},
                      Answer{"Ignored", Ranges::Ignore, false, 1, false},
                      Answer{"ChangedValidator", Ranges::Honour, true, 1, false},
                      Answer{"OtherOffset", Ranges::OtherOffset, false, 2, false},
                      Answer{"OtherTotal", Ranges::OtherTotal, false, 2, false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(Resume, BrokenOffAgainMidResumeKeepsWhatCameAndContinuesFromThere) {
    Episode episode;
    Serve(server, episode);
    server.Start();
    Open();
    Download("8");
    episode.ranges = Ranges::BreakOff;
    episode.breaks = 1;
    Download("300", &episode, "Resuming at 8192 bytes");
    // 8192 + 12288 = 20480: what was there plus the three blocks that came before the break.
    const size_t kept = kCapped + 3 * 4096;
    EXPECT_EQ(data.Read(kFile), episode.body->substr(0, kept));
    EXPECT_EQ(Status(), "Download broke off after " + std::to_string(kept) + " bytes");
    // The record is brought up to the new length, so the next range starts at 20480 and the blocks
    // gained are not fetched twice.
    EXPECT_EQ(data.Read(kRecord), "length " + std::to_string(kept) + "\ntotal 40000\nurl " +
                                      server.url("/ep.mp3") + "\nvalidator \"v1\"\n");

    // The server is still in BreakOff mode, but its one break is used up, so this answer runs to
    // the end.
    Download("300", &episode, "Resuming at " + std::to_string(kept) + " bytes");
    EXPECT_TRUE(Showed("Resuming at " + std::to_string(kept) + " bytes"));
    EXPECT_EQ(data.Read(kFile), *episode.body);
    EXPECT_FALSE(data.Exists(kRecord));
}

TEST_F(Resume, RangeAnswers416) {
    // The record's length is the whole file: the server has nothing left.
    Episode episode;
    Serve(server, episode);
    server.Start();
    Open();
    const std::string url = server.url("/ep.mp3");
    data.Write(kFile, *episode.body);
    // This record has no total line and is used all the same; the size comes from the 416 answer.
    data.Write(kRecord, "length 40000\nurl " + url + "\nvalidator \"v1\"\n");
    Download("300");
    // The 416 names 40000, equal to the length on disk, so the file counts as complete and nothing
    // is fetched again.
    EXPECT_EQ(EpisodeRequests().size(), 1u);
    EXPECT_EQ(data.Read(kFile), *episode.body);
    EXPECT_EQ(Status(), "Dbl click to play or go to podcast dir");
    EXPECT_FALSE(data.Exists(kRecord));

    // A 416 that names another total: the short file is fetched anew.
    const std::string shorter = episode.body->substr(0, 30000);
    // The ETag stays "v1", so the range from 30000 is accepted as current and then lies beyond the
    // 20000 bytes: again a 416, this time with a total that contradicts the file.
    episode.body = std::make_shared<std::string>(PatternBody(20000));
    data.Write(kFile, shorter);
    data.Write(kRecord, "length 30000\nurl " + url + "\nvalidator \"v1\"\n");
    Download("300");
    const auto requests = EpisodeRequests();
    // One request from the first half and two from this one: the refused range, then the whole
    // file.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(Header(requests[1], "Range"), "bytes=30000-");
    EXPECT_EQ(Header(requests[2], "Range"), "");
    EXPECT_EQ(data.Read(kFile), *episode.body);
    EXPECT_FALSE(data.Exists(kRecord));
}

// A record is used only if its address, length and validator all hold. In each case the download
// must ignore it, ask once for the whole file and remove it.
TEST_F(Resume, RecordThatDoesNotFitTheFileOrTheUrlIsNotUsed) {
    Episode episode;
    Serve(server, episode);
    server.Start();
    Open();
    const std::string url = server.url("/ep.mp3");
    // Each row spoils one thing. The "8k" row would pass for 8 if the number were read just up to
    // its first bad character.
    const struct {
        const char* name;
        std::string file;
        std::string record;
    } cases[] = {
        {"another url", episode.body->substr(0, 8192),
         "length 8192\nurl http://127.0.0.1:1/other.mp3\nvalidator \"v1\"\n"},
        {"file of another length", episode.body->substr(0, 9000),
         "length 8192\nurl " + url + "\nvalidator \"v1\"\n"},
        {"no validator", episode.body->substr(0, 8192), "length 8192\nurl " + url + "\n"},
        {"length not a number", episode.body->substr(0, 8192),
         "length 8k\nurl " + url + "\nvalidator \"v1\"\n"},
    };
    size_t before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        data.Write(kFile, c.file);
        data.Write(kRecord, c.record);
        Download("300");
        const auto requests = EpisodeRequests();
        // Requests add up over the cases, so exactly one more each time means that no range was
        // tried first.
        ASSERT_EQ(requests.size(), before + 1);
        before = requests.size();
        EXPECT_EQ(Header(requests.back(), "Range"), "");
        EXPECT_EQ(data.Read(kFile), *episode.body);
        EXPECT_FALSE(data.Exists(kRecord));
    }
}

TEST_F(Resume, StoppedDownloadFromAServerWithoutValidatorsKeepsNoRecord) {
    Episode episode;
    std::atomic<bool> go{false};
    ServeHeld(server, "/held.mp3", episode.body, 4096, [&] { return go.load(); });
    server.Start();
    Open();
    // ServeHeld names no validator: a stopped copy cannot be continued.
    g_strEpisodeUrl = server.url("/held.mp3").c_str();
    std::strncpy(g_szEpisodePath, kDevicePath, sizeof g_szEpisodePath - 1);
    StartEpisodeDownload(&Dlg());
    // The button shows that the transfer is running, so the stop falls into it and not before its
    // start.
    ASSERT_TRUE(WaitUntil([&] { return Visible(IDC_STOP); }));
    Dlg().OnStop();
    // Released after the stop, so the worker no longer waits for data and can notice the flag.
    go = true;
    ASSERT_TRUE(WaitUntil([] { return AfxRunningWorkerThreads() == 0; }));
    EXPECT_EQ(Status(), "Download interrupted");
    // The bytes that came are kept, but with no validator there is no way to ask whether they
    // still match the server's file, so no record is written.
    EXPECT_TRUE(data.Exists(kFile));
    EXPECT_FALSE(data.Exists(kRecord));
}

}  // namespace
