#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>

#include "tests/support/Wait.h"

// Single-instance hand-off between real processes: each probe is one start
// of the application, all sharing a temporary runtime folder.

namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 20s;

class Probe {
public:
    Probe(const QString& runtimeDir, const QStringList& args = {},
          const QString& program = INSTANCE_PROBE) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtimeDir);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, args);
    }
    ~Probe() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    bool WaitForLine(const QByteArray& line) {
        return WaitUntil([&] { return Lines().contains(line) || Finished(); }, kDeadline) &&
               Lines().contains(line);
    }
    bool WaitForExit() {
        return WaitUntil([&] { return Finished(); }, kDeadline);
    }

    QList<QByteArray> Lines() {
        m_output += m_process.readAllStandardOutput();
        return m_output.split('\n');
    }
    bool Finished() const { return m_process.state() == QProcess::NotRunning; }
    bool ExitedWith(int code) const {
        return Finished() && m_process.exitStatus() == QProcess::NormalExit &&
               m_process.exitCode() == code;
    }
    void Kill() {
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

QStringList Sockets(const QTemporaryDir& dir) {
    return QDir(dir.path()).entryList({"quillon-*"}, QDir::System | QDir::Files);
}

TEST(SingleInstance, SecondStartRaisesTheFirstAndExits) {
    QTemporaryDir runtime;
    Probe first(runtime.path());
    ASSERT_TRUE(first.WaitForLine("listening"));
    EXPECT_EQ(Sockets(runtime).size(), 1) << "the socket belongs in XDG_RUNTIME_DIR";

    Probe second(runtime.path());
    ASSERT_TRUE(second.WaitForExit());
    EXPECT_TRUE(second.ExitedWith(0));
    EXPECT_TRUE(second.Lines().contains("handed-off"));
    EXPECT_FALSE(second.Lines().contains("listening"));
    EXPECT_TRUE(first.WaitForLine("raised"));
    EXPECT_FALSE(first.Finished());
}

TEST(SingleInstance, SecondStartRetriesWhileTheFirstHasNoWindowYet) {
    QTemporaryDir runtime;
    Probe first(runtime.path(), {"--late-window"});
    ASSERT_TRUE(first.WaitForLine("listening"));

    Probe second(runtime.path());
    ASSERT_TRUE(second.WaitForExit());
    EXPECT_TRUE(second.ExitedWith(0));
    EXPECT_TRUE(second.Lines().contains("handed-off"));
    const QList<QByteArray> lines = first.Lines();
    EXPECT_LT(lines.indexOf("no-window"), lines.indexOf("raised"));
    EXPECT_GE(lines.indexOf("no-window"), 0);
}

TEST(SingleInstance, StaleSocketOfAKilledRunDoesNotStopTheNextStart) {
    QTemporaryDir runtime;
    {
        Probe crashed(runtime.path());
        ASSERT_TRUE(crashed.WaitForLine("listening"));
        crashed.Kill();  // SIGKILL: no chance to remove the socket file
    }
    ASSERT_EQ(Sockets(runtime).size(), 1) << "the killed run should leave its socket behind";

    Probe next(runtime.path());
    ASSERT_TRUE(next.WaitForLine("listening"));
    EXPECT_FALSE(next.Lines().contains("handed-off"));
    EXPECT_FALSE(next.Finished());

    // The replacement socket works.
    Probe after(runtime.path());
    ASSERT_TRUE(after.WaitForExit());
    EXPECT_TRUE(after.ExitedWith(0));
    EXPECT_TRUE(after.Lines().contains("handed-off"));
    EXPECT_TRUE(next.WaitForLine("raised"));
}

TEST(SingleInstance, ListenerRemovesItsSocketWhenItEnds) {
    QTemporaryDir runtime;
    Probe first(runtime.path(), {"--quit-when-listening"});
    ASSERT_TRUE(first.WaitForExit());
    ASSERT_TRUE(first.ExitedWith(0));
    EXPECT_TRUE(first.Lines().contains("listening"));
    EXPECT_TRUE(Sockets(runtime).isEmpty());
}

TEST(SingleInstance, AnotherExecutableDoesNotReachThisOne) {
    QTemporaryDir runtime;
    QTemporaryDir elsewhere;
    const QString copy = elsewhere.filePath("instance_probe");
    ASSERT_TRUE(QFile::copy(INSTANCE_PROBE, copy));
    ASSERT_TRUE(QFile::setPermissions(copy, QFile::permissions(INSTANCE_PROBE)));

    Probe first(runtime.path());
    ASSERT_TRUE(first.WaitForLine("listening"));
    Probe other(runtime.path(), {}, copy);
    ASSERT_TRUE(other.WaitForLine("listening"));
    EXPECT_EQ(Sockets(runtime).size(), 2);
    EXPECT_FALSE(first.Lines().contains("raised"));
}

}  // namespace
