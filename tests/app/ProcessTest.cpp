#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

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
    int exitCode;
    std::string out;
    std::string err;
};

Finished RunQuillon(const QStringList& args, const QProcessEnvironment& env) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QUILLON_BINARY, args);
    process.waitForFinished(20000);
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

TEST(CommandLine, HelpVersionAndUnknownOptions) {
    QTemporaryDir runtime;
    auto env = Environment(runtime);
    Finished help = RunQuillon({"--help"}, env);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: quillon [--root DIR] [--help] [--version]"), std::string::npos);
    Finished version = RunQuillon({"--version"}, env);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("quillon ", 0), 0u);
    Finished bogus = RunQuillon({"--bogus"}, env);
    EXPECT_EQ(bogus.exitCode, 2);
    EXPECT_NE(bogus.err.find("unknown option --bogus"), std::string::npos);
    EXPECT_NE(bogus.err.find("Usage:"), std::string::npos);
}

TEST(SingleInstance, SecondStartRaisesTheFirstAndLeaves) {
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
    ASSERT_TRUE(WaitUntil(
        [&] { return !QDir(runtime.path()).entryList({"quillon-*"}, QDir::System).isEmpty(); },
        std::chrono::seconds(20)));

    auto before = std::chrono::steady_clock::now();
    Finished second = RunQuillon({"--root", root.path()}, env);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(first.state(), QProcess::Running) << "the first goes on";
    first.kill();
    first.waitForFinished();

    // A run that was killed leaves its socket; the next start is not blocked.
    QProcess third;
    third.setProcessEnvironment(env);
    third.start(QUILLON_BINARY, {"--root", root.path()});
    ASSERT_TRUE(third.waitForStarted());
    EXPECT_FALSE(third.waitForFinished(1500)) << "starts normally and stays";
    third.kill();
    third.waitForFinished();
}

}  // namespace
