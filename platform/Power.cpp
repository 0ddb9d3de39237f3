#include "platform/Power.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/Testing.h"
#include "platform/detail/IdleHold.h"
#include "platform/detail/IdleInhibitor.h"

// The hot path is CIdleHold::Reset alone. Its rare renewals wake one worker
// thread, which picks the inhibitor and makes every D-Bus call, so neither a
// download thread nor the UI thread ever waits on a bus.

namespace {

using Clock = CIdleHold::Clock;

constexpr int kProbeTimeoutMs = 1000;

constinit CIdleHold g_hold;
std::atomic<const char*> g_chosen{nullptr};

struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    bool woken = false;
    bool stopping = false;
    bool releaseOnStop = true;
    std::thread thread;
};

std::mutex g_lifeMutex;
Worker* g_worker = nullptr;
// Set once the application object that had a worker is gone: a transfer
// still running during teardown must not start another one.
bool g_finished = false;

void StopWorker(bool release) {
    Worker* worker = nullptr;
    {
        std::lock_guard life(g_lifeMutex);
        worker = g_worker;
        g_worker = nullptr;
        g_finished = true;
    }
    if (worker == nullptr)
        return;
    {
        std::lock_guard lock(worker->mutex);
        worker->stopping = true;
        worker->releaseOnStop = release;
    }
    worker->wake.notify_one();
    worker->thread.join();
    delete worker;
}

// Runs while the application object is being destroyed, when D-Bus still
// works, so the hold goes away with a proper call.
void StopAtApplicationExit() {
    StopWorker(true);
}

// For exit() without destroying the application object: stops the worker
// before Qt's own statics go, without touching the bus again.
struct ExitGuard {
    ~ExitGuard() { StopWorker(false); }
};

void RunWorker(Worker* worker) {
    const std::unique_ptr<IIdleInhibitor> inhibitor = ChooseIdleInhibitor();
    g_chosen = inhibitor->Name();
    // Constructed after the first bus use, so destroyed before Qt's bus statics.
    static ExitGuard guard;
    std::unique_lock lock(worker->mutex);
    while (!worker->stopping) {
        lock.unlock();
        const Clock::time_point next = g_hold.Service(Clock::now(), *inhibitor);
        lock.lock();
        const auto ready = [worker] { return worker->woken || worker->stopping; };
        if (next == Clock::time_point::max()) {
            worker->wake.wait(lock, ready);
        } else {
            worker->wake.wait_until(lock, next, ready);
        }
        worker->woken = false;
    }
    const bool release = worker->releaseOnStop;
    lock.unlock();
    if (release)
        g_hold.Drop(*inhibitor);
}

}  // namespace

bool DBusServiceAnswers(const QDBusConnection& bus, const char* service, const char* path) {
    if (!bus.isConnected())
        return false;
    // Every D-Bus library answers introspection, whatever else the service offers.
    const QDBusMessage probe = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Introspectable"),
        QStringLiteral("Introspect"));
    return bus.call(probe, QDBus::Block, kProbeTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

const char* ChosenIdleInhibitorName() {
    return g_chosen;
}

std::unique_ptr<IIdleInhibitor> ChooseIdleInhibitor() {
    if (auto screenSaver = MakeScreenSaverInhibitor())
        return screenSaver;
    if (auto logind = MakeLogindInhibitor())
        return logind;
    return MakeNoIdleInhibitor();
}

void SystemIdleTimerReset() {
    if (!g_hold.Reset(Clock::now()))
        return;
    std::lock_guard life(g_lifeMutex);
    if (g_finished || QCoreApplication::instance() == nullptr)
        return;
    if (g_worker == nullptr) {
        g_worker = new Worker;
        g_worker->thread = std::thread(RunWorker, g_worker);
        qAddPostRoutine(StopAtApplicationExit);
    }
    {
        std::lock_guard lock(g_worker->mutex);
        g_worker->woken = true;
    }
    g_worker->wake.notify_one();
}
