#include "platform/UiThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
std::atomic<bool> g_shuttingDown{false};

struct PendingCall {
    std::function<void()> task;
    bool running = false;
    bool done = false;
    bool abandoned = false;
};

}  // namespace

bool IsUiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

bool RunOnUiThread(const std::function<void()>& task) {
    if (IsUiThread()) {
        task();
        return true;
    }
    if (g_shuttingDown)
        return false;
    auto call = std::make_shared<PendingCall>();
    call->task = task;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [call] {
            {
                std::lock_guard lock(g_mutex);
                if (call->abandoned)
                    return;
                call->running = true;
            }
            call->task();
            {
                std::lock_guard lock(g_mutex);
                call->done = true;
            }
            g_changed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(g_mutex);
    // A call already running finishes; one still queued is dropped on shutdown.
    g_changed.wait(lock, [&] { return call->done || (g_shuttingDown && !call->running); });
    if (!call->done)
        call->abandoned = true;
    return call->done;
}

void PumpUiEvents() {
    if (QCoreApplication::instance() == nullptr || !IsUiThread())
        return;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void BeginShutdown() {
    {
        std::lock_guard lock(g_mutex);
        g_shuttingDown = true;
    }
    g_changed.notify_all();
}

void EndShutdown() {
    std::lock_guard lock(g_mutex);
    g_shuttingDown = false;
}

bool ShuttingDown() {
    return g_shuttingDown;
}
