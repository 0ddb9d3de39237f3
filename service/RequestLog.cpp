#include "service/RequestLog.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace service {
namespace {

constexpr std::size_t kMaxLoggedPath = 200;
// About ten thousand request lines: far more than a sink that merely lags
// falls behind by.
constexpr std::size_t kErrorLogCapacity = 1 << 20;

void AppendPrintable(std::string& line, std::string_view text) {
    for (char c : text.substr(0, kMaxLoggedPath)) {
        auto byte = static_cast<unsigned char>(c);
        line += byte > 0x20 && byte < 0x7F ? c : '?';
    }
    if (text.size() > kMaxLoggedPath)
        line += "...";
}

// False when the descriptor refuses the bytes for good.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::atomic<std::uint64_t> nextWriterId{1};

// The slots this thread writes to, one per writer it has used; they are
// marked ended as it exits.
struct ThreadSlots {
    std::vector<std::pair<std::uint64_t, std::shared_ptr<LogWriter::Slot>>> slots;
    ~ThreadSlots();
};
thread_local ThreadSlots threadSlots;
// Trivially destroyed, so still readable by whatever logs after
// threadSlots is gone, late in the thread's exit.
thread_local bool threadSlotsGone = false;

ThreadSlots::~ThreadSlots() {
    threadSlotsGone = true;
    for (auto& [id, slot] : slots) {
        std::lock_guard lock(slot->mutex);
        slot->ended = true;
    }
}

}  // namespace

LogWriter::LogWriter(int fd, std::size_t capacity)
    : fd_(fd),
      capacity_(capacity),
      id_(nextWriterId++),
      slots_{std::make_shared<Slot>()},
      lateSlot_(slots_.front().get()),
      thread_([this] { Run(); }) {}

LogWriter::~LogWriter() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

LogWriter::Slot& LogWriter::ThisThreadsSlot() {
    if (threadSlotsGone)
        return *lateSlot_;
    for (auto& [id, slot] : threadSlots.slots) {
        if (id == id_)
            return *slot;
    }
    auto slot = std::make_shared<Slot>();
    {
        std::lock_guard lock(mutex_);
        slots_.push_back(slot);
    }
    threadSlots.slots.emplace_back(id_, slot);
    return *slot;
}

void LogWriter::Write(std::string_view line) {
    Slot& slot = ThisThreadsSlot();
    {
        std::lock_guard lock(slot.mutex);
        if (slot.queued.size() + line.size() > capacity_) {
            ++slot.dropped;
            return;
        }
        slot.queued += line;
    }
    // Only a writer asleep needs waking; one that is gathering takes this
    // line with the others.
    if (asleep_.load()) {
        {
            std::lock_guard lock(mutex_);
            poked_ = true;
        }
        wake_.notify_one();
    }
}

bool LogWriter::Flush(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    // A round that begins after this takes every line queued before it.
    std::uint64_t target = roundsBegun_ + 1;
    ++flushing_;
    poked_ = true;
    wake_.notify_one();  // no more gathering or sleeping
    bool flushed = written_.wait_for(lock, deadline, [&] { return roundsDone_ >= target; });
    --flushing_;
    return flushed;
}

void LogWriter::Collect(std::string& batch) {
    std::erase_if(slots_, [&](const std::shared_ptr<Slot>& slot) {
        std::lock_guard lock(slot->mutex);
        if (batch.empty())
            batch.swap(slot->queued);
        else
            batch += slot->queued;
        slot->queued.clear();
        return slot->ended && slot->dropped == 0;
    });
}

std::uint64_t LogWriter::TakeDropped() {
    std::uint64_t dropped = 0;
    for (auto& slot : slots_) {
        std::lock_guard lock(slot->mutex);
        dropped += slot->dropped;
        slot->dropped = 0;
    }
    return dropped;
}

void LogWriter::Run() {
    std::unique_lock lock(mutex_);
    std::string batch;
    for (;;) {
        std::uint64_t round = ++roundsBegun_;
        batch.clear();
        Collect(batch);
        if (batch.empty()) {
            roundsDone_ = round;
            written_.notify_all();
            if (stop_)
                return;  // stopping, with everything written
            // Said before the last look: a line queued after it finds the
            // writer asleep and wakes it.
            asleep_.store(true);
            Collect(batch);
            if (batch.empty())
                wake_.wait(lock, [&] { return stop_ || poked_; });
            asleep_.store(false);
            poked_ = false;
            if (batch.empty())
                continue;
        }
        lock.unlock();
        bool moved = WriteAll(fd_, batch);
        lock.lock();
        // Counted after the write: what was dropped while it hung is known.
        if (std::uint64_t dropped = moved ? TakeDropped() : 0; dropped > 0) {
            std::string notice = "log: " + std::to_string(dropped) +
                                 " lines dropped while the log could not keep up\n";
            lock.unlock();
            WriteAll(fd_, notice);
            lock.lock();
        }
        roundsDone_ = round;
        written_.notify_all();
        // Under load lines come from every serving thread: gathering them for
        // a moment makes one write of many instead of a wake and a write each.
        wake_.wait_for(lock, kGather, [&] { return stop_ || flushing_ > 0; });
    }
}

LogWriter& ErrorLog() {
    static LogWriter* log = new LogWriter(STDERR_FILENO, kErrorLogCapacity);
    return *log;
}

void LogRequest(std::string_view method, std::string_view target, unsigned status,
                std::chrono::steady_clock::duration taken) {
    std::string line;
    line.reserve(96);
    AppendPrintable(line, method.empty() ? "-" : method);
    line += ' ';
    std::string_view path = target.substr(0, target.find('?'));
    AppendPrintable(line, path.empty() ? "-" : path);
    // " STATUS MS.mmm ms" without printf, on every request's way.
    auto micros = std::max<std::int64_t>(
        0, (std::chrono::duration_cast<std::chrono::nanoseconds>(taken).count() + 500) / 1000);
    auto fraction = static_cast<int>(micros % 1000);
    const char decimals[] = {'.', static_cast<char>('0' + fraction / 100),
                             static_cast<char>('0' + fraction / 10 % 10),
                             static_cast<char>('0' + fraction % 10)};
    line += ' ';
    line += std::to_string(status);  // short enough for no allocation
    line += ' ';
    line += std::to_string(micros / 1000);
    line.append(decimals, sizeof decimals);
    line += " ms\n";
    ErrorLog().Write(line);
}

}  // namespace service
