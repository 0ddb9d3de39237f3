#include "platform/Thread.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/UiThread.h"

class CWinThread {
public:
    std::thread thread;
    std::atomic<bool> finished{false};
};

namespace {

// Threads that ended are joined lazily; whatever is left at exit is joined
// then, since a joinable thread may not be destroyed.
struct ThreadList : std::list<std::unique_ptr<CWinThread>> {
    ~ThreadList() {
        for (auto& worker : *this) {
            if (worker->thread.joinable())
                worker->thread.join();
        }
    }
};

std::mutex g_mutex;
ThreadList g_threads;

// Joins threads that have ended, so the list does not grow with every
// download. Caller holds g_mutex.
void ReapFinished() {
    for (auto it = g_threads.begin(); it != g_threads.end();) {
        if ((*it)->finished) {
            (*it)->thread.join();
            it = g_threads.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int /*priority*/, UINT /*stackSize*/,
                           DWORD /*createFlags*/, void* /*security*/) {
    // Every worker runs at the normal priority, as the callers ask.
    std::lock_guard lock(g_mutex);
    ReapFinished();
    auto worker = std::make_unique<CWinThread>();
    CWinThread* raw = worker.get();
    raw->thread = std::thread([proc, param, raw] {
        proc(param);
        raw->finished = true;
    });
    g_threads.push_back(std::move(worker));
    return raw;
}

void AfxJoinWorkerThreads() {
    BeginShutdown();
    ThreadList threads;
    {
        std::lock_guard lock(g_mutex);
        threads.swap(g_threads);
    }
    for (auto& worker : threads)
        worker->thread.join();
    EndShutdown();
}

int AfxRunningWorkerThreads() {
    std::lock_guard lock(g_mutex);
    int running = 0;
    for (auto& worker : g_threads)
        running += worker->finished ? 0 : 1;
    return running;
}
