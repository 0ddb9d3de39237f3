/*
 * Starts the built program as a separate process with its import and export commands, and checks
 * the exit code, both output streams and the files left behind. Quillon() runs one command to its
 * end in a controlled environment; the tests write feed lists and OPML files before it and read
 * files back after it. The two temporary folders belong to the fixture, so the runs of one test
 * share them: an exported file can be imported next, and a command can find a window the test has
 * started. Two tests keep such a window process alive to see what an import does meanwhile.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QDir>

#include "tests/support/Wait.h"

// The real program's OPML commands, run as a user runs them: no window, and
// no display either.
namespace {

namespace fs = std::filesystem;

// The streams are kept apart because several tests demand that one of them stays empty.
struct Finished {
    int exitCode;
    std::string out;
    std::string err;
};

class OpmlCommand : public ::testing::Test {
protected:
    // `offscreen`: a start that opens the window (or asks a running one to
    // come forward) needs a platform; the commands need none.
    Finished Quillon(const fs::path& root, const QStringList& args, bool offscreen = false) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without these removals a desktop's display would hide a command that wrongly needs one,
        // and the caller's own data folder setting would leak into the run.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QUILLON_ROOT"})
            env.remove(name);
        if (offscreen)
            env.insert("QT_QPA_PLATFORM", "offscreen");
        // The program puts its socket in this folder. A private one keeps the runs away from an
        // instance the developer has open, yet lets them meet a window started by the same test.
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QUILLON_BINARY,
                      QStringList{"--root", QString::fromStdString(root.string())} + args);
        // A run that hangs fails the test after 20 seconds instead of blocking it for good.
        EXPECT_TRUE(process.waitForFinished(20000));
        // QProcess buffers both streams while it waits, so reading them after the end loses
        // nothing.
        return {process.exitCode(), process.readAllStandardOutput().toStdString(),
                process.readAllStandardError().toStdString()};
    }
    fs::path Dir() const { return fs::path(files.path().toStdString()); }
    // The same folder as Dir(), but as a QString that can go straight into the arguments.
    QString File(const std::string& name) const {
        return files.filePath(QString::fromStdString(name));
    }
    void Write(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before a program is started on it.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // A file that cannot be opened gives an empty string, so tests that care whether a file is
    // there ask fs::exists() instead.
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    QTemporaryDir runtime;
    QTemporaryDir files;
};

TEST_F(OpmlCommand, ExportedListImportsIntoAnotherDataFolder) {
    const fs::path from = Dir() / "from";
    // The blank line in the middle and the "&" are the hard parts: the export must escape the "&"
    // as "&amp;", and the import must turn it back.
    const std::string list = "42\nhttp://a.test/feed\n\nhttp://b.test/rss?x=1&y=2\n";
    Write(from / "podcast/podcast.txt", list);
    Finished exported = Quillon(from, {"--export-opml", File("subs.opml")});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_EQ(exported.err, "");
    EXPECT_EQ(Read(from / "podcast/podcast.txt"), list) << "an export changes no list";
    std::string opml = Read(Dir() / "subs.opml");
    EXPECT_NE(opml.find("xmlUrl=\"http://b.test/rss?x=1&amp;y=2\""), std::string::npos) << opml;

    // A first run: the list starts with the defaults the window would write.
    const fs::path to = Dir() / "to";
    // The folder "to" does not exist yet; this import has to create it along with the list.
    Finished imported = Quillon(to, {"--import-opml", File("subs.opml")});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    EXPECT_EQ(imported.out, "2 feeds added, 0 already in the list\n");
    std::string result = Read(to / "podcast/podcast.txt");
    // rfind() with position 0 matches only at the very start, so this means "begins with". The
    // size is the default 300, not the 42 of the exporting list: OPML carries the feeds only.
    EXPECT_EQ(result.rfind("300\n", 0), 0u) << result;
    EXPECT_NE(result.find("\nhttp://a.test/feed\nhttp://b.test/rss?x=1&y=2\n"), std::string::npos)
        << result;
    // The two lines have 19 and 26 characters with their line ends, 45 together, so nothing may
    // follow them.
    EXPECT_EQ(result.substr(result.size() - 45), "http://a.test/feed\nhttp://b.test/rss?x=1&y=2\n")
        << "at the end";

    // Again: nothing new, nothing written.
    Finished again = Quillon(to, {"--import-opml=" + File("subs.opml")});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, "0 feeds added, 2 already in the list\n");
    EXPECT_EQ(Read(to / "podcast/podcast.txt"), result);
}

TEST_F(OpmlCommand, FeedsTheListHoldsOrTheFileRepeatsAreAddedOnce) {
    const fs::path root = Dir() / "root";
    Write(root / "podcast/podcast.txt", "300\nhttp://a/\n");
    Write(Dir() / "peer.opml",
          "<?xml version=\"1.0\"?><opml version=\"1.1\"><body>"
          "<outline text=\"a\" xmlUrl=\"http://a/\"/><outline text=\"Folder\">"
          "<outline text=\"b\" xmlUrl=\"http://b/\"/><outline text=\"b\" xmlUrl=\"http://b/\"/>"
          "</outline><outline text=\"c\" xmlUrl=\"http://c/\"/></body></opml>");
    Finished run = Quillon(root, {"--import-opml", File("peer.opml")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The file names four feeds: a is in the list, b comes twice and c once. The repeated b counts
    // neither as added a second time nor as already in the list, so the totals are 2 and 1.
    EXPECT_EQ(run.out, "2 feeds added, 1 already in the list\n");
    EXPECT_EQ(Read(root / "podcast/podcast.txt"), "300\nhttp://a/\nhttp://b/\nhttp://c/\n");
}

TEST_F(OpmlCommand, BrokenFileIsOneLineAndChangesNothing) {
    // Not well-formed, and no feed to read leniently either.
    Write(Dir() / "broken.opml", "<opml><body><outline text=\"Folder\"></body></opml>");
    const std::string broken = File("broken.opml").toStdString();
    const fs::path kept = Dir() / "kept";
    Write(kept / "podcast/podcast.txt", "300\nhttp://a/\n");
    const fs::path fresh = Dir() / "fresh";
    // One failing import: the data folder it runs on, the file it is given and how its message
    // must begin. The column and the system's reason for a missing file are left open.
    struct Case {
        const char* name;
        fs::path root;
        std::string file;
        std::string error;  // the start of the one line
    };
    const Case cases[] = {
        {"not well-formed, existing list", kept, broken,
         "quillon: " + broken + ": line 1, column "},
        {"not well-formed, first run", fresh, broken, "quillon: " + broken + ": line 1, column "},
        {"missing file", kept, (Dir() / "none.opml").string(),
         "quillon: " + (Dir() / "none.opml").string() + ": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Finished run = Quillon(c.root, {"--import-opml", QString::fromStdString(c.file)});
        EXPECT_NE(run.exitCode, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind(c.error, 0), 0u) << run.err;
        // Needed before the next check: on an empty string find() gives npos and size() - 1 wraps
        // round to npos too, so the two would compare equal.
        ASSERT_FALSE(run.err.empty());
        // The first line end must also be the last character, which means exactly one line.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
    EXPECT_EQ(Read(kept / "podcast/podcast.txt"), "300\nhttp://a/\n");
    EXPECT_FALSE(fs::exists(fresh / "podcast")) << "a first run that fails creates no list";
}

TEST_F(OpmlCommand, ListThatIsNotWellFormedImportsWhatCanBeRead) {
    const fs::path root = Dir() / "root";
    Write(root / "podcast/podcast.txt", "300\nhttp://a/\n");
    Write(Dir() / "raw.opml",
          "<opml version=\"1.0\"><body>\n<outline text=\"Q & A\" xmlUrl=\"http://a/\"/>\n"
          "<outline text=\"Say \"hi\"\" xmlUrl=\"http://b/?x=1&y=2\"/>\n"
          "<outline type=\"source\" text=\"Other list\" xmlUrl=\"http://list/\"/>\n"
          "</body></opml>\n");
    const std::string raw = File("raw.opml").toStdString();
    Finished run = Quillon(root, {"--import-opml", File("raw.opml")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // A successful import reports the flaw on standard output, as part of its result. Two feeds
    // are read, a and b; a is already in the list, so one is added.
    EXPECT_EQ(
        run.out.rfind(
            "2 feeds read from " + raw + ", which is not well-formed XML (line 2, column ", 0),
        0u)
        << run.out;
    EXPECT_NE(run.out.find("): 1 feeds added, 1 already in the list\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line: " << run.out;
    // The bare "&" in b's URL arrives unchanged.
    EXPECT_EQ(Read(root / "podcast/podcast.txt"), "300\nhttp://a/\nhttp://b/?x=1&y=2\n");
}

// Titles go out as the scan reads them from each feed's cached copy, under
// both names readers look for; a feed never fetched goes out under its URL.
TEST_F(OpmlCommand, ExportCarriesTheCachedTitlesForTheNextProgram) {
    const fs::path root = Dir() / "root";
    Write(root / "podcast/podcast.txt", "300\nhttp://a.test/\nhttp://b.test/\n\nhttp://d.test/\n");
    // The byte E9 is "é" in windows-1252 and must come out as the UTF-8 bytes C3 A9. The feed
    // breaks off without closing its channel, so the title has to be found without a complete
    // document.
    Write(root / "podcast/0.txt",
          "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<rss><channel>\n"
          "<title>Caf\xE9 &amp; \"Co\"</title>\n<item><title>Episode</title></item>\n");
    Write(root / "podcast/3.txt", "<rss><channel><title></title>\n<title>Second</title>\n");
    Finished run = Quillon(root, {"--export-opml", File("out.opml")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string opml = Read(Dir() / "out.opml");
    EXPECT_NE(
        opml.find(
            "text=\"Caf\xC3\xA9 &amp; &quot;Co&quot;\" title=\"Caf\xC3\xA9 &amp; &quot;Co&quot;\" "
            "xmlUrl=\"http://a.test/\""),
        std::string::npos)
        << opml;
    EXPECT_NE(
        opml.find("text=\"http://b.test/\" title=\"http://b.test/\" xmlUrl=\"http://b.test/\""),
        std::string::npos)
        << opml;
    // The scan takes the first title tag, even an empty one.
    EXPECT_NE(
        opml.find("text=\"http://d.test/\" title=\"http://d.test/\" xmlUrl=\"http://d.test/\""),
        std::string::npos)
        << opml;

    // Another program's XML reader sees the same.
    QProcess lint;
    // xmllint undoes the escapes and ends its output with a line end, hence the plain "&" and
    // quotes and the final "\n" expected below.
    lint.start("xmllint", {"--xpath", "string(//outline[1]/@title)", File("out.opml")});
    ASSERT_TRUE(lint.waitForStarted(5000)) << "xmllint (libxml2-utils) is in the test set";
    ASSERT_TRUE(lint.waitForFinished(10000));
    EXPECT_EQ(lint.exitCode(), 0);
    EXPECT_EQ(lint.readAllStandardOutput().toStdString(), "Caf\xC3\xA9 & \"Co\"\n");
}

TEST_F(OpmlCommand, UnreadableListIsReportedAndNotReplaced) {
    // A folder where the list should be: it opens, but reading it fails.
    const fs::path root = Dir() / "root";
    fs::create_directories(root / "podcast/podcast.txt");
    Write(Dir() / "a.opml", "<opml><body><outline xmlUrl=\"http://a/\"/></body></opml>");
    for (const QStringList& args : {QStringList{"--import-opml", File("a.opml")},
                                    QStringList{"--export-opml", File("out.opml")}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        Finished run = Quillon(root, args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "quillon: The feed list cannot be read\n");
    }
    // The import must leave the folder standing, and the export must not leave a file that looks
    // like an empty list.
    EXPECT_TRUE(fs::is_directory(root / "podcast/podcast.txt"));
    EXPECT_FALSE(fs::exists(Dir() / "out.opml"));
}

TEST_F(OpmlCommand, RunningWindowTakesTheImport) {
    const fs::path root = Dir() / "root";
    Write(root / "podcast/podcast.txt", "300\nhttp://x/\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // The same runtime folder as in Quillon(), so that the commands below reach this window. It is
    // started by hand because Quillon() waits for its process to end.
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    QProcess window;
    window.setProcessEnvironment(env);
    window.start(QUILLON_BINARY, {"--root", QString::fromStdString(root.string())});
    ASSERT_TRUE(window.waitForStarted());
    // QDir::System is what makes the listing include sockets. The socket shows that the process
    // can be reached, not yet that its window is up.
    ASSERT_TRUE(WaitUntil(
        [&] { return !QDir(runtime.path()).entryList({"quillon-*"}, QDir::System).isEmpty(); },
        std::chrono::seconds(20)));

    // A second start comes back once the window shows, its list loaded.
    Finished raise = Quillon(root, {}, true);
    ASSERT_EQ(raise.exitCode, 0) << raise.err;
    ASSERT_EQ(window.state(), QProcess::Running);

    // The window's list is the one that counts: were the command to add to
    // the file itself, this line would stay and the window would later save
    // over the feeds it added.
    Write(root / "podcast/podcast.txt", "300\nhttp://changed-behind-the-window/\n");
    Write(Dir() / "a.opml",
          "<opml><body><outline xmlUrl=\"http://x/\"/><outline "
          "xmlUrl=\"http://new/\"/></body></opml>");
    Finished run = Quillon(root, {"--import-opml", File("a.opml")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "2 feeds handed to the running window, which adds those its list lacks\n");
    // Read without waiting, so the window must have saved by the time the command ends. Its save
    // replaces the line written behind its back.
    EXPECT_EQ(Read(root / "podcast/podcast.txt"), "300\nhttp://x/\nhttp://new/\n");
    EXPECT_EQ(window.state(), QProcess::Running);
    // The window would go on running, so the test ends it and waits, before the fixture removes
    // the folders it uses.
    window.kill();
    window.waitForFinished();
}

TEST_F(OpmlCommand, WindowNotUpYetRefusesAndNothingChanges) {
    // A first run: the welcome comes before the window and its list.
    const fs::path root = Dir() / "fresh";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    QProcess window;
    window.setProcessEnvironment(env);
    window.start(QUILLON_BINARY, {"--root", QString::fromStdString(root.string())});
    ASSERT_TRUE(window.waitForStarted());
    // The socket is there while the welcome is still open, so the command finds a running program
    // that has no list yet. No second start is made here, since that would wait for the window.
    ASSERT_TRUE(WaitUntil(
        [&] { return !QDir(runtime.path()).entryList({"quillon-*"}, QDir::System).isEmpty(); },
        std::chrono::seconds(20)));

    Write(Dir() / "a.opml", "<opml><body><outline xmlUrl=\"http://new/\"/></body></opml>");
    Finished run = Quillon(root, {"--import-opml", File("a.opml")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "quillon: the running window cannot take the feeds now; try again once it shows\n");
    // Neither the command nor the running program may create the list in this state.
    EXPECT_FALSE(fs::exists(root / "podcast/podcast.txt"));
    window.kill();
    window.waitForFinished();
}

TEST_F(OpmlCommand, ImportAndExportTogetherAreRefused) {
    Finished run = Quillon(Dir() / "root", {"--import-opml", "a", "--export-opml", "b"});
    // A wrong combination of options gives 2, whereas the failed commands above that check an
    // exact code expect 1.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("cannot be combined"), std::string::npos) << run.err;
}

}  // namespace
