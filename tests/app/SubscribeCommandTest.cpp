/*
 * Runs the real quillon binary as a separate process and judges it by its exit code, its error
 * output and the podcast.txt it leaves behind. Each test has its own runtime folder and its own
 * root, so processes started within one test find each other but not a window outside it.
 * StartWindow keeps one process running, while Quillon starts another and waits for it to end,
 * which is how a link reaches a window that is already open.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/Wait.h"

// `quillon URL`, run as a browser's subscribe link runs it.
namespace {

namespace fs = std::filesystem;

struct Finished {
    int exitCode;
    std::string out;
    std::string err;
};

class SubscribeCommand : public ::testing::Test {
protected:
    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // An inherited QUILLON_ROOT or display must not influence the run.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QUILLON_ROOT"})
            env.remove(name);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        return env;
    }
    QStringList Args(const QStringList& more) const {
        return QStringList{"--root", QString::fromStdString(root.string())} + more;
    }
    Finished Quillon(const QStringList& args) {
        QProcess process;
        process.setProcessEnvironment(Environment());
        process.start(QUILLON_BINARY, Args(args));
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(process.waitForFinished(20000));
        return {process.exitCode(), process.readAllStandardOutput().toStdString(),
                process.readAllStandardError().toStdString()};
    }
    // A window that runs until the test ends.
    void StartWindow(const QStringList& args = {}) {
        window.setProcessEnvironment(Environment());
        window.start(QUILLON_BINARY, Args(args));
        ASSERT_TRUE(window.waitForStarted());
        // A started process is not yet a ready window. The QDir::System filter lists sockets and
        // other special files, so this waits for one named quillon-* in the runtime folder.
        ASSERT_TRUE(WaitUntil(
            [&] { return !QDir(runtime.path()).entryList({"quillon-*"}, QDir::System).isEmpty(); },
            std::chrono::seconds(20)));
    }
    void TearDown() override {
        if (window.state() != QProcess::NotRunning) {
            window.kill();
            window.waitForFinished();
        }
    }
    void Write(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::string List() const {
        // A missing file reads as an empty string, so List can be polled before the file exists.
        std::ifstream in(root / "podcast/podcast.txt", std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    QTemporaryDir runtime;
    QTemporaryDir files;
    // Initialised from files, which must stay declared above it.
    fs::path root = fs::path(files.path().toStdString()) / "root";
    QProcess window;
};

TEST_F(SubscribeCommand, RunningWindowTakesTheLinkOnce) {
    Write(root / "podcast/podcast.txt", "300\nhttp://x/\n");
    StartWindow();
    // The window is up once a plain second start can raise it.
    ASSERT_EQ(Quillon({}).exitCode, 0);

    Finished run = Quillon({"feed://new.test/rss"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(List(), "300\nhttp://x/\nhttp://new.test/rss\n");
    run = Quillon({"FEED:http://new.test/rss"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(List(), "300\nhttp://x/\nhttp://new.test/rss\n");
    EXPECT_EQ(window.state(), QProcess::Running);
}

TEST_F(SubscribeCommand, WithoutAWindowOneOpensWithTheFeed) {
    Write(root / "podcast/podcast.txt", "300\nhttp://x/\n");
    StartWindow({"podcast://new.test/rss"});
    // The window does not exit, so the list is polled until the feed turns up.
    ASSERT_TRUE(WaitUntil([&] { return List() == "300\nhttp://x/\nhttp://new.test/rss\n"; },
                          std::chrono::seconds(20)))
        << List();
    EXPECT_EQ(window.state(), QProcess::Running);
}

TEST_F(SubscribeCommand, OpmlImportTakesLinksAsTheirWebUrls) {
    Write(root / "podcast/podcast.txt", "300\nhttp://x/\n");
    const fs::path opml = fs::path(files.path().toStdString()) / "links.opml";
    Write(opml,
          "<opml version=\"2.0\"><body><outline type=\"rss\" xmlUrl=\"itpc://x/\"/>"
          "<outline type=\"rss\" xmlUrl=\"feed:https://new.test/rss\"/></body></opml>");
    Finished run = Quillon({"--import-opml", QString::fromStdString(opml.string())});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(List(), "300\nhttp://x/\nhttps://new.test/rss\n");
}

TEST_F(SubscribeCommand, AnythingElseIsRefusedWithTheUsage) {
    for (const char* arg : {"ftp://host/x", "feed.xml", "feed:"}) {
        Finished run = Quillon({arg});
        EXPECT_EQ(run.exitCode, 2) << arg;
        // rfind with position 0 matches only at the start, so the message must come first.
        EXPECT_EQ(run.err.rfind("quillon: unexpected argument " + std::string(arg) + "\n", 0), 0u)
            << run.err;
        EXPECT_NE(run.err.find("Usage:"), std::string::npos);
    }
    // None of the refused arguments may create a feed list.
    EXPECT_FALSE(fs::exists(root / "podcast/podcast.txt"));
}

}  // namespace
