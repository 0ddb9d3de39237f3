/*
 * Starts the probe program several times in controlled environments and checks what each run
 * prints, how it exits and which socket files are left. Probe wraps one such process and gathers
 * its output. Tests wait for a printed line, so a second start comes only after the first has said
 * "listening". Later tests withhold or spoil the runtime folder to exercise the fallback under
 * TMPDIR, and the last one forks a listener under another user id to see that its answer is not
 * believed.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "tests/support/Wait.h"

// Single-instance hand-off between real processes: each probe is one start
// of the application, all sharing a temporary runtime folder.

namespace {

using namespace std::chrono_literals;

// The limit for a single wait in Probe; a wait ends sooner once its condition holds.
constexpr auto kDeadline = 20s;

// A start with XDG_RUNTIME_DIR at `runtimeDir`, or without it and the
// temporary folder at `tmpDir`.
QProcessEnvironment StartEnvironment(const QString& runtimeDir, const QString& tmpDir = {}) {
    // Built on the inherited environment, so XDG_RUNTIME_DIR has to be removed explicitly when
    // `runtimeDir` is empty. Otherwise the probe would use the real session's folder.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    if (runtimeDir.isEmpty()) {
        env.remove("XDG_RUNTIME_DIR");
    } else {
        env.insert("XDG_RUNTIME_DIR", runtimeDir);
    }
    if (!tmpDir.isEmpty())
        env.insert("TMPDIR", tmpDir);
    return env;
}

// One child process, started by the constructor and killed by the destructor if it still runs.
// Declare the QTemporaryDir before its probes: they are then destroyed first, and no process is
// left using the folder when it is deleted.
class Probe {
public:
    Probe(const QString& runtimeDir, const QStringList& args = {},
          const QString& program = INSTANCE_PROBE)
        : Probe(StartEnvironment(runtimeDir), args, program) {}
    Probe(const QProcessEnvironment& env, const QStringList& args,
          const QString& program = INSTANCE_PROBE) {
        m_process.setProcessEnvironment(env);
        m_process.start(program, args);
    }
    ~Probe() {
        if (m_process.state() != QProcess::NotRunning) {
            // Waiting after the kill makes sure the process has ended before the QProcess is
            // destroyed.
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Gives up early if the process ends, so a probe that fails does not cost the full deadline.
    // The lines are read again afterwards because the process may print the line and exit between
    // the two checks inside the wait.
    bool WaitForLine(const QByteArray& line) {
        return WaitUntil([&] { return Lines().contains(line) || Finished(); }, kDeadline) &&
               Lines().contains(line);
    }
    bool WaitForExit() {
        return WaitUntil([&] { return Finished(); }, kDeadline);
    }

    // Each read drains the pipe, so the output is kept in m_output and earlier lines can still be
    // found by later calls. Errors() does the same for standard error.
    QList<QByteArray> Lines() {
        m_output += m_process.readAllStandardOutput();
        return m_output.split('\n');
    }
    QByteArray Errors() {
        m_errors += m_process.readAllStandardError();
        return m_errors;
    }
    bool Finished() const { return m_process.state() == QProcess::NotRunning; }
    // A process that was killed or crashed does not count, whatever its exit code.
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
    QByteArray m_errors;
};

// Unix sockets are listed by QDir only with the System filter; Files alone would leave them out.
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
    // Being raised must not end the first instance.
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
    // The two checks work together. indexOf gives -1 for a missing line, so without "raised" this
    // one fails, for example 1 < -1. Without "no-window" it would pass as -1 < 1, which the next
    // check catches.
    EXPECT_LT(lines.indexOf("no-window"), lines.indexOf("raised"));
    EXPECT_GE(lines.indexOf("no-window"), 0);
}

TEST(SingleInstance, StaleSocketOfAKilledRunDoesNotStopTheNextStart) {
    QTemporaryDir runtime;
    {
        Probe crashed(runtime.path());
        ASSERT_TRUE(crashed.WaitForLine("listening"));
        // Kill() also waits for the end, so the next start cannot meet a listener that is still
        // alive.
        crashed.Kill();  // SIGKILL: no chance to remove the socket file
    }
    // Guards the premise: with no file left behind, the rest would only show an ordinary first
    // start.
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
    // This probe returns from main normally, so its listener is destroyed, unlike in the killed
    // run above.
    Probe first(runtime.path(), {"--quit-when-listening"});
    ASSERT_TRUE(first.WaitForExit());
    ASSERT_TRUE(first.ExitedWith(0));
    EXPECT_TRUE(first.Lines().contains("listening"));
    EXPECT_TRUE(Sockets(runtime).isEmpty());
}

// The same program copied to another path must count as a different application: both runs listen,
// each on a socket of its own in the shared folder.
TEST(SingleInstance, AnotherExecutableDoesNotReachThisOne) {
    QTemporaryDir runtime;
    QTemporaryDir elsewhere;
    const QString copy = elsewhere.filePath("instance_probe");
    ASSERT_TRUE(QFile::copy(INSTANCE_PROBE, copy));
    // The copy needs the original's execute permission to be started.
    ASSERT_TRUE(QFile::setPermissions(copy, QFile::permissions(INSTANCE_PROBE)));

    Probe first(runtime.path());
    ASSERT_TRUE(first.WaitForLine("listening"));
    Probe other(runtime.path(), {}, copy);
    ASSERT_TRUE(other.WaitForLine("listening"));
    EXPECT_EQ(Sockets(runtime).size(), 2);
    EXPECT_FALSE(first.Lines().contains("raised"));
}

}  // namespace

namespace {

TEST(SingleInstance, RequestWithItsArgumentReachesTheUiThreadWhole) {
    QTemporaryDir runtime;
    Probe first(runtime.path());
    ASSERT_TRUE(first.WaitForLine("listening"));

    // The space and the line feed would break a hand-off that split the argument at either. The
    // probe prints the line feed as a backslash and an "n", so the request still arrives as one
    // line of output.
    Probe second(runtime.path(), {"--send", "import-opml", "/home/a b/feeds.opml\nsecond line"});
    ASSERT_TRUE(second.WaitForExit());
    EXPECT_TRUE(second.ExitedWith(0));
    EXPECT_TRUE(second.Lines().contains("handed-off"));
    EXPECT_TRUE(first.WaitForLine("request import-opml [/home/a b/feeds.opml\\nsecond line]"));
    // The request must not be taken for a plain raise as well.
    EXPECT_FALSE(first.Lines().contains("raised"));
}

// The folder expected when the runtime folder cannot be used, named after the user id: for id 1000
// it is "quillon-1000" inside `tmp`.
std::string FallbackFolder(const QTemporaryDir& tmp) {
    return tmp.filePath(QString("quillon-%1").arg(getuid())).toStdString();
}

// Permission bits of the path itself. lstat does not follow a link, so a link reports its own mode
// and not its target's. A missing path gives 0, which cannot be mistaken for the expected 0700.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Without a usable XDG_RUNTIME_DIR the socket goes into a folder of its own,
// made private, where later starts find it.
TEST(SingleInstance, WithoutAPrivateRuntimeFolderUsesOneOfItsOwn) {
    struct Case {
        const char* name;
        bool runtimeSet;
        mode_t runtimeMode;
        bool warns;
    };
    const Case cases[] = {
        {"no XDG_RUNTIME_DIR", false, 0, false},
        {"XDG_RUNTIME_DIR open to others", true, 0755, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir runtime;
        QTemporaryDir tmp;
        ASSERT_EQ(chmod(runtime.path().toLocal8Bit().constData(), c.runtimeMode), 0);
        // An empty QString makes StartEnvironment remove the variable, while the second case
        // passes a folder that exists with mode 0755.
        const auto env = StartEnvironment(c.runtimeSet ? runtime.path() : QString(), tmp.path());

        Probe first(env, {});
        ASSERT_TRUE(first.WaitForLine("listening"));
        const std::string folder = FallbackFolder(tmp);
        EXPECT_EQ(ModeOf(folder), 0700u);
        EXPECT_EQ(QDir(QString::fromStdString(folder))
                      .entryList({"quillon-*"}, QDir::System | QDir::Files)
                      .size(),
                  1);
        EXPECT_TRUE(Sockets(runtime).isEmpty());
        // A warning is expected only where the variable was set but its folder was turned down; an
        // unset variable falls back silently.
        EXPECT_EQ(first.Errors().contains("using a private folder instead"), c.warns)
            << first.Errors().data();

        // With the same environment, the second start must accept the folder the first one made
        // and find the socket in it.
        Probe second(env, {});
        ASSERT_TRUE(second.WaitForExit());
        EXPECT_TRUE(second.ExitedWith(0));
        EXPECT_TRUE(second.Lines().contains("handed-off"));
        EXPECT_TRUE(first.WaitForLine("raised"));
    }
}

// A folder of that name that others could have prepared is never used: the
// start says so and runs as the only instance it knows of.
TEST(SingleInstance, RefusesAFolderOthersCouldUse) {
    struct Case {
        const char* name;
        // Puts the unsuitable folder in place before the probe starts.
        std::function<void(const std::string& folder, const QTemporaryDir& tmp)> prepare;
        bool needsRoot;
    };
    const Case cases[] = {
        {"open to others",
         [](const std::string& folder, const QTemporaryDir&) {
             ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
             // The mode given to mkdir is reduced by the umask, so chmod sets exactly 0755.
             ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
         },
         false},
        {"a link to a private folder",
         [](const std::string& folder, const QTemporaryDir& tmp) {
             // The target itself is private, with mode 0700, so only noticing the link can lead to
             // a refusal.
             const std::string target = tmp.filePath("elsewhere").toStdString();
             ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
             ASSERT_EQ(symlink(target.c_str(), folder.c_str()), 0);
         },
         false},
        {"another user's",
         [](const std::string& folder, const QTemporaryDir&) {
             ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
             ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // chown to another user needs root, so this case is skipped for others while the remaining
        // cases still run.
        if (c.needsRoot && geteuid() != 0) {
            std::printf("skipped \"%s\": only root can give a folder away\n", c.name);
            continue;
        }
        QTemporaryDir tmp;
        const std::string folder = FallbackFolder(tmp);
        c.prepare(folder, tmp);
        // Recorded before the start, to show later that the probe did not repair the folder by
        // changing its mode.
        const mode_t before = ModeOf(folder);
        const auto env = StartEnvironment({}, tmp.path());

        Probe first(env, {});
        ASSERT_TRUE(first.WaitForExit());
        // Neither listening nor handing off: the probe reports that it has no listener and exits.
        EXPECT_TRUE(first.Lines().contains("not-listening"));
        EXPECT_FALSE(first.Lines().contains("handed-off"));
        const QByteArray errors = first.Errors();
        EXPECT_TRUE(errors.contains(QByteArray::fromStdString(folder)) &&
                    errors.contains("starting without the single-instance check"))
            << errors.data();
        EXPECT_EQ(ModeOf(folder), before) << "the folder is left as it was";
        // Hidden and system entries are included so that a socket or lock file would show up. For
        // the link case this looks inside the target.
        EXPECT_TRUE(
            QDir(QString::fromStdString(folder))
                .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
                .isEmpty());
    }
}

// A stand-in listener that runs as another user and would answer "ok" to
// anything: the later start must not take its word and exit.
TEST(SingleInstance, AnAnswerFromAnotherUserIsNotObeyed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can listen as another user";
    QTemporaryDir runtime;
    {
        Probe crashed(runtime.path());
        ASSERT_TRUE(crashed.WaitForLine("listening"));
        crashed.Kill();  // leaves the socket name behind for the stand-in
    }
    ASSERT_EQ(Sockets(runtime).size(), 1);
    const std::string path = runtime.filePath(Sockets(runtime).front()).toStdString();

    // The child writes one byte here once it is listening, so the next probe cannot start too
    // early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t standIn = fork();
    ASSERT_GE(standIn, 0);
    if (standIn == 0) {
        // Only system calls from here: the parent has threads.
        unlink(path.c_str());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The extra byte copies the terminating null.
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int server = socket(AF_UNIX, SOCK_STREAM, 0);
        // The credentials a peer sees are those at listen().
        if (bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            chmod(path.c_str(), 0777) != 0 || setresuid(65534, 65534, 65534) != 0 ||
            listen(server, 4) != 0) {
            // _exit skips destructors and exit handlers. An ordinary return would run the child's
            // copy of the QTemporaryDir destructor and delete the folder the parent is using.
            _exit(1);
        }
        (void)!write(ready[1], "r", 1);
        // Answers each connection without reading the request, until the parent kills it.
        for (;;) {
            const int peer = accept(server, nullptr, nullptr);
            if (peer >= 0) {
                (void)!write(peer, "ok\n", 3);
                close(peer);
            }
        }
    }
    // The parent's write end must be closed first. If the child fails and exits, no writer remains
    // and read returns 0; with this end open it would block forever.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the stand-in could not listen";
    close(ready[0]);

    Probe next(runtime.path());
    EXPECT_TRUE(next.WaitForLine("listening"));
    EXPECT_FALSE(next.Lines().contains("handed-off"));
    EXPECT_TRUE(next.Errors().contains("served by another user")) << next.Errors().data();
    kill(standIn, SIGKILL);
    // Reaps the child so that it does not remain as a zombie.
    waitpid(standIn, nullptr, 0);
}

}  // namespace
