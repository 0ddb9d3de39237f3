#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/Wait.h"

// The real program, started as a user starts it.
namespace {

QProcessEnvironment Environment(const QTemporaryDir& runtime) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    return env;
}

struct Finished {
    bool exited;  // ended by itself within the time allowed, not by a signal
    int exitCode;
    std::string out;
    std::string err;
};

Finished RunQuillon(const QStringList& args, const QProcessEnvironment& env) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QUILLON_BINARY, args);
    const bool exited =
        process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit;
    if (!exited) {
        process.kill();
        process.waitForFinished();
    }
    return {exited, process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

QStringList Sockets(const QTemporaryDir& runtime) {
    return QDir(runtime.path()).entryList({"quillon-*"}, QDir::System);
}

TEST(CommandLine, HelpVersionAndUnknownOptions) {
    QTemporaryDir runtime;
    auto env = Environment(runtime);
    Finished help = RunQuillon({"--help", "--root", runtime.filePath("given")}, env);
    ASSERT_TRUE(help.exited);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: quillon [--root DIR] [--help] [--version]"), std::string::npos);
    EXPECT_EQ(
        help.out.substr(help.out.rfind('\n', help.out.size() - 2) + 1),
        "Folder in use: " + std::string(runtime.filePath("given").toStdString()) + " (given)\n")
        << help.out;
    env.insert("QUILLON_ROOT", runtime.filePath("env"));
    EXPECT_NE(RunQuillon({"--help"}, env)
                  .out.find("Folder in use: " + runtime.filePath("env").toStdString() +
                            " (environment)\n"),
              std::string::npos);
    env.remove("QUILLON_ROOT");
    Finished version = RunQuillon({"--version"}, env);
    ASSERT_TRUE(version.exited);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("quillon ", 0), 0u);
    Finished bogus = RunQuillon({"--bogus"}, env);
    ASSERT_TRUE(bogus.exited);
    EXPECT_EQ(bogus.exitCode, 2);
    EXPECT_NE(bogus.err.find("unknown option --bogus"), std::string::npos);
    EXPECT_NE(bogus.err.find("Usage:"), std::string::npos);
}

TEST(CommandLine, ARootThatCannotBeAFolderEndsTheStart) {
    QTemporaryDir runtime;
    const std::string file = runtime.filePath("a-file").toStdString();
    std::ofstream(file) << "not a folder";
    for (const std::string& root : {file, file + "/below"}) {
        Finished run = RunQuillon({"--root", QString::fromStdString(root)}, Environment(runtime));
        ASSERT_TRUE(run.exited) << root;
        EXPECT_EQ(run.exitCode, 1) << root;
        EXPECT_NE(run.err.find("cannot create the data folder " + root + "\n"), std::string::npos)
            << run.err;
    }
}

// The hand-off itself is tested with probes (tests/singleinstance); this shows
// that the program wires it in: a second start of it leaves the first alone.
TEST(Process, SecondStartHandsOffToTheRunningOneAndLeaves) {
    QTemporaryDir runtime;
    QTemporaryDir root;
    std::filesystem::create_directories(root.filePath("podcast").toStdString());
    std::ofstream(root.filePath("podcast/podcast.txt").toStdString()) << "300\nhttp://a.test/\n";
    auto env = Environment(runtime);

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(QUILLON_BINARY, {"--root", root.path()});
    ASSERT_TRUE(first.waitForStarted());
    // The first is up once its socket is there.
    ASSERT_TRUE(WaitUntil([&] { return !Sockets(runtime).isEmpty(); }, std::chrono::seconds(20)));

    Finished second = RunQuillon({"--root", root.path()}, env);
    EXPECT_TRUE(second.exited);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(Sockets(runtime).size(), 1) << "the second did not listen";
    EXPECT_EQ(first.state(), QProcess::Running) << "the first goes on";
    first.kill();
    first.waitForFinished();
}

// Without a display only the window needs one: it is refused in one line
// instead of Qt's abort, and the commands that print still work.
TEST(CommandLine, WithoutADisplay) {
    QTemporaryDir runtime;
    QTemporaryDir root;
    auto env = Environment(runtime);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    struct Case {
        QStringList args;
        int exitCode;
        const char* out;  // start of standard output
        const char* err;  // the whole of standard error
    };
    const Case cases[] = {
        {{"--root", root.path()},
         1,
         "",
         "quillon: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set)\n"},
        {{"--version"}, 0, "quillon ", ""},
        {{"--help"}, 0, "Usage: quillon", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QUILLON_BINARY, c.args);
        ASSERT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "no abort";
        EXPECT_EQ(process.exitCode(), c.exitCode);
        EXPECT_EQ(process.readAllStandardOutput().toStdString().rfind(c.out, 0), 0u);
        EXPECT_EQ(process.readAllStandardError().toStdString(), c.err);
    }
    EXPECT_FALSE(QDir(root.filePath("podcast")).exists()) << "a refused start changes nothing";
}

// What a start must not map: the HTTP module and libcurl's tree wait for the
// first fetch, and QtNetwork is not used at all.
const char* const kNotAtStart[] = {"quillon-http", "libcurl", "libQt6Network"};

// Qt Widgets stands in as proof that the listing names libraries at all.
void ExpectOnlyWhatStartNeeds(const std::string& libraries, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_NE(libraries.find("libQt6Widgets"), std::string::npos) << libraries;
    for (const char* library : kNotAtStart)
        EXPECT_EQ(libraries.find(library), std::string::npos) << library;
}

std::string MappedFiles(qint64 pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    return std::string(std::istreambuf_iterator<char>(maps), {});
}

TEST(StartUp, NeitherVersionNorTheWindowLoadsHttp) {
    QTemporaryDir runtime;
    QTemporaryDir root;
    std::filesystem::create_directories(root.filePath("podcast").toStdString());
    std::ofstream(root.filePath("podcast/podcast.txt").toStdString()) << "300\nhttp://a.test/\n";
    auto env = Environment(runtime);
    auto traced = env;
    traced.insert("LD_DEBUG", "files");  // the loader lists every file it maps

    Finished version = RunQuillon({"--version"}, traced);
    EXPECT_EQ(version.exitCode, 0);
    ExpectOnlyWhatStartNeeds(version.err, "--version");

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(QUILLON_BINARY, {"--root", root.path()});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(WaitUntil(
        [&] { return !QDir(runtime.path()).entryList({"quillon-*"}, QDir::System).isEmpty(); },
        std::chrono::seconds(20)));
    // A raise is answered only once the window shows, so after it the
    // window's start is complete.
    Finished second = RunQuillon({"--root", root.path()}, traced);
    ASSERT_EQ(second.exitCode, 0);
    ExpectOnlyWhatStartNeeds(MappedFiles(first.processId()), "the window");
    ExpectOnlyWhatStartNeeds(second.err, "a second start");
    first.kill();
    first.waitForFinished();
}

}  // namespace
