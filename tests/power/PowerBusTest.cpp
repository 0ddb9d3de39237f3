/*
 * Each test starts a bus daemon of its own, puts fake services on it and runs a probe process
 * whose bus addresses point there or at a socket that does not exist. Commands go to the probe's
 * input and its progress comes back as lines of output, while the fakes record the holds taken and
 * released. The last test calls SystemIdleTimerReset in this process instead. Bus, fake, service
 * and probe are declared in that order, so they are torn down in reverse and nothing loses what it
 * still uses.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/Power.h"
#include "platform/Testing.h"
#include "platform/detail/IdleInhibitor.h"
#include "tests/support/Wait.h"

// SystemIdleTimerReset against real buses: a private dbus-daemon with fake
// screensaver and logind services, and probe processes that do the resets.

namespace {

using namespace std::chrono_literals;

// Limit for each single wait. The waits end as soon as their condition holds, so a long limit
// costs time only when something fails.
constexpr auto kDeadline = 20s;

// A dbus-daemon of the test's own, listening in a temporary folder.
class PrivateBus {
public:
    // Failures are added rather than asserted, since a constructor cannot return from the test.
    // They leave the address empty, which the tests that need a working bus assert against.
    PrivateBus() {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty()) {
            ADD_FAILURE() << "dbus-daemon not found (Debian package dbus-daemon)";
            return;
        }
        QFile config(m_dir.filePath("bus.conf"));
        if (!config.open(QIODevice::WriteOnly)) {
            ADD_FAILURE() << "cannot write the bus configuration";
            return;
        }
        // The policy lets any client own any name, so the fakes can claim the well-known names of
        // the real services, even that of a system service on this session-type bus.
        config.write(QStringLiteral("<busconfig><type>session</type>"
                                    "<listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                                    "<policy context=\"default\"><allow send_destination=\"*\"/>"
                                    "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy>"
                                    "</busconfig>")
                         .arg(m_dir.filePath("bus"))
                         .toUtf8());
        config.close();
        // Without forking, the started process is the daemon itself, so the destructor's kill
        // reaches it. The address is printed to standard output, where the wait below picks it up.
        m_daemon.start(daemon, {"--nofork", "--nopidfile", "--print-address=1",
                                "--config-file=" + config.fileName()});
        // The address line comes once the socket accepts connections.
        QByteArray out;
        WaitUntil(
            [&] {
                out += m_daemon.readAllStandardOutput();
                // A daemon that exits early ends the wait at once instead of using up the
                // deadline.
                return out.contains('\n') || m_daemon.state() == QProcess::NotRunning;
            },
            kDeadline);
        m_address = QString::fromUtf8(out).trimmed();
        if (m_address.isEmpty())
            ADD_FAILURE() << "dbus-daemon did not start";
    }

    ~PrivateBus() {
        // Killed and waited for here, before the members go, so that the daemon is gone when its
        // folder is removed.
        m_daemon.kill();
        m_daemon.waitForFinished();
    }

    const QString& Address() const { return m_address; }
    // A bus address where nothing listens.
    QString Nowhere() const { return "unix:path=" + m_dir.filePath("no-bus-here"); }

private:
    // Declared before the process and so destroyed after it; the folder holds the configuration
    // and the socket.
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

// Records Inhibit and UnInhibit calls the way a desktop's screensaver takes them.
class FakeScreenSaver final : public QDBusVirtualObject {
public:
    struct Inhibit {
        QString application;
        QString reason;
        uint cookie;
    };

    // Takes just the two calls of the interface, with the right number of arguments. False leaves
    // a message unhandled, so a caller with a wrong signature gets no cookie.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
        if (message.interface() != "org.freedesktop.ScreenSaver")
            return false;
        const QVariantList args = message.arguments();
        if (message.member() == "Inhibit" && args.size() == 2) {
            // Cookies count up from 100, so each hold has its own and a test can tell which one
            // was given back.
            const uint cookie = 100 + static_cast<uint>(inhibits.size());
            inhibits.push_back({args[0].toString(), args[1].toString(), cookie});
            // The unsigned type has to be kept, as it becomes the D-Bus type "u" that the
            // interface promises.
            bus.send(message.createReply(QVariant::fromValue(cookie)));
            return true;
        }
        if (message.member() == "UnInhibit" && args.size() == 1) {
            uninhibits.push_back(args[0].toUInt());
            bus.send(message.createReply());
            return true;
        }
        return false;
    }

    QString introspect(const QString&) const override {
        return "<interface name=\"org.freedesktop.ScreenSaver\">"
               "<method name=\"Inhibit\"><arg direction=\"in\" type=\"s\"/>"
               "<arg direction=\"in\" type=\"s\"/><arg direction=\"out\" type=\"u\"/></method>"
               "<method name=\"UnInhibit\"><arg direction=\"in\" type=\"u\"/></method>"
               "</interface>";
    }

    std::vector<Inhibit> inhibits;
    std::vector<uint> uninhibits;
};

// Hands out inhibitor locks as logind does: the write end of a pipe, so the
// lock is released exactly when the holder closes its copy.
class FakeLogind final : public QDBusVirtualObject {
public:
    // What the caller asked for, and the end of the pipe that stays here to watch for the release.
    struct Lock {
        QStringList args;
        int readEnd;
    };

    ~FakeLogind() override {
        for (const Lock& lock : locks)
            close(lock.readEnd);
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
        if (message.interface() != "org.freedesktop.login1.Manager" ||
            message.member() != "Inhibit") {
            return false;
        }
        QStringList args;
        for (const QVariant& arg : message.arguments())
            args << arg.toString();
        // ends[0] is for reading and ends[1] for writing. O_CLOEXEC keeps a process started
        // meanwhile from inheriting the write end, which would make the lock look held after its
        // owner had let go.
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return false;
        locks.push_back({args, ends[0]});
        {
            // The message carries its own duplicate; ours goes right away.
            const QDBusUnixFileDescriptor writeEnd(ends[1]);
            // An open copy here would keep Released false for good. The inner block ends the life
            // of the descriptor object's copy as well, once the reply is sent.
            close(ends[1]);
            bus.send(message.createReply(QVariant::fromValue(writeEnd)));
        }
        return true;
    }

    QString introspect(const QString&) const override {
        return "<interface name=\"org.freedesktop.login1.Manager\">"
               "<method name=\"Inhibit\"><arg direction=\"in\" type=\"s\"/>"
               "<arg direction=\"in\" type=\"s\"/><arg direction=\"in\" type=\"s\"/>"
               "<arg direction=\"in\" type=\"s\"/><arg direction=\"out\" type=\"h\"/></method>"
               "</interface>";
    }

    // Released once every copy of the write end is closed.
    bool Released(size_t index) const {
        // A timeout of 0 makes this a look, not a wait. Nothing is ever written to the pipe, so
        // the only event to come is the hang-up after the last write end closes.
        pollfd p{locks.at(index).readEnd, POLLIN, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
    }

    std::vector<Lock> locks;
};

// A service on the private bus, reached through a connection of its own.
class Service {
public:
    // The connection is named after the service, so two services can be on the same bus in one
    // test. `object` is not owned and has to outlive this Service; the tests declare the fake
    // first.
    Service(const QString& address, const QString& name, const QString& path,
            QDBusVirtualObject* object)
        : m_bus(QDBusConnection::connectToBus(address, "fake-" + name)) {
        EXPECT_TRUE(m_bus.isConnected()) << m_bus.lastError().message().toStdString();
        EXPECT_TRUE(m_bus.registerService(name));
        EXPECT_TRUE(m_bus.registerVirtualObject(path, object));
        // Kept apart, because the destructor needs the name after it has let go of the connection.
        m_connectionName = m_bus.name();
    }
    ~Service() {
        // Replaces our reference with an unconnected one first: Qt closes a connection only when
        // no QDBusConnection object refers to it any more.
        m_bus = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(m_connectionName);
    }

private:
    QDBusConnection m_bus;
    QString m_connectionName;
};

// Runs the helper program POWER_PROBE, which does the resets in a process of its own. That lets a
// test see what happens at exit, and gives each test a fresh choice of service.
class Probe {
public:
    Probe(const QString& sessionBus, const QString& systemBus, const QStringList& args = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both addresses are set each time, so the probe does not reach the buses of the desktop
        // the tests run on.
        env.insert("DBUS_SESSION_BUS_ADDRESS", sessionBus);
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", systemBus);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(POWER_PROBE, args);
        // Commands are sent only after the probe has reported in.
        EXPECT_TRUE(WaitForLine("ready")) << "the probe did not start";
    }
    ~Probe() {
        // Normally Quit has ended the process already; this catches a test that stopped early at a
        // failed assertion.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    void Send(const char* command) {
        m_process.write(QByteArray(command) + '\n');
        m_process.waitForBytesWritten();
    }

    // The output is collected and never cleared, so a line that came before the call counts too.
    // For the same reason a second wait for "many" would succeed at once; after a second "start"
    // the tests watch the fake instead.
    bool WaitForLine(const QByteArray& line) {
        return WaitUntil(
            [&] {
                m_output += m_process.readAllStandardOutput();
                return m_output.split('\n').contains(line);
            },
            kDeadline);
    }

    bool Running() const { return m_process.state() == QProcess::Running; }

    // Status after "quit"; -1 when it did not end normally.
    int Quit() {
        Send("quit");
        // Closing the input as well gives a probe that is still reading an end of file.
        m_process.closeWriteChannel();
        if (!WaitUntil([&] { return m_process.state() == QProcess::NotRunning; }, kDeadline)) {
            return -1;
        }
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

TEST(Power, ScreenSaverHoldIsTakenOnceKeptWhileResettingAndDroppedAfter) {
    PrivateBus bus;
    ASSERT_FALSE(bus.Address().isEmpty());
    FakeScreenSaver screenSaver;
    Service service(bus.Address(), "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                    &screenSaver);
    Probe probe(bus.Address(), bus.Nowhere());

    probe.Send("start");
    ASSERT_TRUE(probe.WaitForLine("many"));
    ASSERT_TRUE(WaitUntil([&] { return !screenSaver.inhibits.empty(); }, kDeadline));
    // By the time the probe reports "many", a burst of resets has gone by, and still one call has
    // arrived.
    ASSERT_EQ(screenSaver.inhibits.size(), 1u);
    EXPECT_EQ(screenSaver.inhibits[0].application, "Quillon");
    EXPECT_EQ(screenSaver.inhibits[0].reason, "Downloading an episode");
    EXPECT_TRUE(screenSaver.uninhibits.empty());

    probe.Send("stop");
    ASSERT_TRUE(probe.WaitForLine("stopped"));
    // No call asks for the release: the resets have stopped, and the hold lapses some time later.
    ASSERT_TRUE(WaitUntil([&] { return !screenSaver.uninhibits.empty(); }, kDeadline));
    EXPECT_TRUE(probe.Running()) << "the hold must lapse on its own, not at exit";
    // The cookie must be the one handed out, as a screensaver finds the hold to end by it.
    EXPECT_EQ(screenSaver.uninhibits[0], screenSaver.inhibits[0].cookie);

    probe.Send("start");
    // After a lapse, new resets take a new hold with a cookie of its own.
    ASSERT_TRUE(WaitUntil([&] { return screenSaver.inhibits.size() == 2; }, kDeadline));
    // Quitting while held gives the hold back on the way out.
    EXPECT_EQ(probe.Quit(), 0);
    // The probe has exited by now, so the wait is only for its last message to be handled here.
    ASSERT_TRUE(WaitUntil([&] { return screenSaver.uninhibits.size() == 2; }, kDeadline));
    EXPECT_EQ(screenSaver.uninhibits[1], screenSaver.inhibits[1].cookie);
}

TEST(Power, LogindLockIsUsedWithoutAScreenSaverAndClosedAfterTheLapse) {
    PrivateBus bus;
    ASSERT_FALSE(bus.Address().isEmpty());
    FakeLogind logind;
    Service service(bus.Address(), "org.freedesktop.login1", "/org/freedesktop/login1", &logind);
    // The session bus cannot be reached, which leaves the system bus and its logind as the only
    // choice.
    Probe probe(bus.Nowhere(), bus.Address());

    probe.Send("start");
    ASSERT_TRUE(probe.WaitForLine("many"));
    ASSERT_TRUE(WaitUntil([&] { return !logind.locks.empty(); }, kDeadline));
    ASSERT_EQ(logind.locks.size(), 1u);
    // In logind's order: what is inhibited, who asks, why, and the mode.
    EXPECT_EQ(logind.locks[0].args,
              QStringList({"idle", "Quillon", "Downloading an episode", "block"}));
    EXPECT_FALSE(logind.Released(0));

    probe.Send("stop");
    ASSERT_TRUE(probe.WaitForLine("stopped"));
    // There is no call to record here. The release shows only in the pipe, when the probe closes
    // its descriptor.
    ASSERT_TRUE(WaitUntil([&] { return logind.Released(0); }, kDeadline));
    EXPECT_TRUE(probe.Running());

    probe.Send("start");
    ASSERT_TRUE(WaitUntil([&] { return logind.locks.size() == 2; }, kDeadline));
    EXPECT_EQ(probe.Quit(), 0);
}

TEST(Power, ScreenSaverIsPreferredWhenBothAnswer) {
    PrivateBus bus;
    ASSERT_FALSE(bus.Address().isEmpty());
    FakeScreenSaver screenSaver;
    FakeLogind logind;
    Service saverService(bus.Address(), "org.freedesktop.ScreenSaver",
                         "/org/freedesktop/ScreenSaver", &screenSaver);
    Service logindService(bus.Address(), "org.freedesktop.login1", "/org/freedesktop/login1",
                          &logind);
    // One private bus stands in for both the session and the system bus, so both services can be
    // reached and the probe has a real choice.
    Probe probe(bus.Address(), bus.Address());

    probe.Send("start");
    ASSERT_TRUE(probe.WaitForLine("many"));
    ASSERT_TRUE(WaitUntil([&] { return !screenSaver.inhibits.empty(); }, kDeadline));
    EXPECT_EQ(screenSaver.inhibits.size(), 1u);
    // Checked once the screensaver has its call, so an empty list means logind was passed over and
    // not merely slow.
    EXPECT_TRUE(logind.locks.empty());
    EXPECT_EQ(probe.Quit(), 0);
}

TEST(Power, WithoutAnApplicationObjectNothingIsHeld) {
    PrivateBus bus;
    ASSERT_FALSE(bus.Address().isEmpty());
    FakeScreenSaver screenSaver;
    Service service(bus.Address(), "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                    &screenSaver);
    Probe probe(bus.Address(), bus.Nowhere(), {"--without-application"});
    probe.Send("start");
    ASSERT_TRUE(probe.WaitForLine("many"));
    // The probe ends before the list is checked, so a hold taken late or on the way out would
    // still be looked for.
    EXPECT_EQ(probe.Quit(), 0);
    EXPECT_TRUE(screenSaver.inhibits.empty());
}

TEST(Power, WithoutAnyBusResetsCostNothingAndExitIsClean) {
    PrivateBus bus;  // only for an address where nothing listens
    // With no service to talk to, the probe must still get through its resets, report both lines
    // and exit with status 0.
    Probe probe(bus.Nowhere(), bus.Nowhere());
    probe.Send("start");
    ASSERT_TRUE(probe.WaitForLine("many"));
    probe.Send("stop");
    ASSERT_TRUE(probe.WaitForLine("stopped"));
    EXPECT_EQ(probe.Quit(), 0);
}

TEST(Power, WithoutAnyBusInThisProcessResetReturnsAndDoesNotCrash) {
    // Set for good, before this process's first reset: the worker it starts
    // reads the environment on its own thread.
    const QTemporaryDir dir;
    const QByteArray nowhere = "unix:path=" + QFile::encodeName(dir.filePath("no-bus-here"));
    // Both variables name a socket in a fresh folder where nothing listens, so neither bus can be
    // reached.
    qputenv("DBUS_SESSION_BUS_ADDRESS", nowhere);
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", nowhere);
    for (int i = 0; i < 10000; ++i)
        SystemIdleTimerReset();
    // The first reset handed the choice to the worker; it settles on nothing.
    ASSERT_TRUE(WaitUntil([] { return ChosenIdleInhibitorName() != nullptr; }, kDeadline));
    EXPECT_STREQ(ChosenIdleInhibitorName(), "none");
}

}  // namespace
