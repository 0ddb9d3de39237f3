/*
 * Lets worker threads run tasks on the thread that owns the application object, and lets that
 * thread handle events during a long wait. A worker queues its task and sleeps until it is done or
 * shutdown drops it; one mutex guards the state of these calls. While events are pumped, a
 * temporary application filter discards user input but notes close requests, which the waiting
 * code can then ask about.
 */
#include "platform/UiThread.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>
#include <QShortcutEvent>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
// Atomic because it is also read without the lock. It is still written under g_mutex, so a worker
// cannot miss the change between testing it and going to sleep.
std::atomic<bool> g_shuttingDown{false};

// Shared by the waiting worker and the queued call, since a dropped call may still be delivered
// after the worker has returned. The flags are read and written under g_mutex.
struct PendingCall {
    std::function<void()> task;
    bool running = false;
    bool done = false;
    bool abandoned = false;
};

}  // namespace

// Without an application object every thread counts as the UI thread, so tasks simply run in
// place.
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
            // Runs without the lock, so other workers can queue and finish calls meanwhile. The
            // worker keeps waiting once `running` is set, so whatever the task refers to on its
            // stack still exists.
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
    // Set under the same lock under which the queued call tests it, so a call reported as dropped
    // cannot start later.
    if (!call->done)
        call->abandoned = true;
    return call->done;
}

namespace {

// The window a close request reached during a wait (UI thread only).
QPointer<QWidget> g_closedWindow;

bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

// Ctrl+Q can arrive as a shortcut or as a plain key press, depending on whether a shortcut is
// registered for it.
bool IsQuitKey(QEvent* event) {
    const QKeySequence quit(Qt::CTRL | Qt::Key_Q);
    if (event->type() == QEvent::Shortcut)
        return static_cast<QShortcutEvent*>(event)->key() == quit;
    if (event->type() == QEvent::KeyPress)
        return static_cast<QKeyEvent*>(event)->keyCombination() == (Qt::CTRL | Qt::Key_Q);
    return false;
}

// Installed on the application while a wait pumps events. Input is not
// deferred: a click made while the window could not answer must not act
// long after, on whatever the window then shows.
class WaitFilter final : public QObject {
public:
    explicit WaitFilter(int loopLevel) : m_loopLevel(loopLevel) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        // The close event is only noted and passed on, so the window itself still decides whether
        // to accept it.
        if (event->type() == QEvent::Close && widget != nullptr && widget->isWindow()) {
            g_closedWindow = widget;
            return false;
        }
        // A dialog opened during the wait runs a loop of its own.
        if (!IsUserInput(event->type()) || QThread::currentThread()->loopLevel() > m_loopLevel)
            return false;
        if (IsQuitKey(event)) {
            // Events may also be sent to objects that are not widgets; the active window is used
            // then.
            QWidget* window = widget != nullptr ? widget->window() : QApplication::activeWindow();
            // Shortcut and key press may both come for one stroke.
            if (window != nullptr && g_closedWindow != window)
                window->close();
        }
        return true;
    }

private:
    int m_loopLevel;
};

}  // namespace

// The filter is installed only around this one call. It handles what is pending, including tasks
// queued by workers, and does not wait for more.
void PumpUiEvents() {
    if (QCoreApplication::instance() == nullptr || !IsUiThread())
        return;
    WaitFilter filter(QThread::currentThread()->loopLevel());
    QCoreApplication::instance()->installEventFilter(&filter);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::instance()->removeEventFilter(&filter);
}

// A window that refused to close is still visible and does not count. The pointer turns null when
// the window is destroyed.
bool UiCloseRequested() {
    return IsUiThread() && g_closedWindow != nullptr && g_closedWindow->isHidden();
}

// Wakes all waiting workers, since each tests its own call. Without this, a UI thread that joins
// them would wait forever for workers waiting on it.
void BeginShutdown() {
    {
        std::lock_guard lock(g_mutex);
        g_shuttingDown = true;
    }
    g_changed.notify_all();
}

// Call this after the workers have ended: one that had not yet seen the mark would go back to
// waiting.
void EndShutdown() {
    std::lock_guard lock(g_mutex);
    g_shuttingDown = false;
}

bool ShuttingDown() {
    return g_shuttingDown;
}
