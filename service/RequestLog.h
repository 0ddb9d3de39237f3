#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace service {

// Lines for a descriptor that may stop taking them, as standard error on a
// pipe that nobody reads does. Callers only queue; a thread of the writer's
// own writes whatever has queued in one go. Each calling thread queues into
// a slot of its own, which only the writer's rounds share: serving threads
// never contend for one lock. Past `capacity` bytes queued by one thread a
// line of it is dropped and counted, and once the descriptor takes lines
// again the count is written after them. Lines that follow a write by less
// than kGather wait for the next write, to go out together. A thread's lines
// keep their order. Safe to use from any thread.
class LogWriter {
public:
    static constexpr std::chrono::milliseconds kGather{2};

    LogWriter(int fd, std::size_t capacity);
    // Joins the thread, so the descriptor must take what is queued first.
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // `line` ends with its newline. Never waits for the descriptor.
    void Write(std::string_view line);

    // Waits until every line queued so far is written (or dropped), or the
    // deadline passes; returns whether it came to that.
    bool Flush(std::chrono::milliseconds deadline);

    // One thread's queued lines; shared with the thread, which marks it
    // ended when it exits, so either may outlive the other.
    struct Slot {
        std::mutex mutex;
        std::string queued;
        std::uint64_t dropped = 0;
        bool ended = false;
    };

private:
    Slot& ThisThreadsSlot();
    void Run();
    // Under mutex_: moves every slot's lines to `batch`, and forgets the
    // slots of ended threads that have nothing left.
    void Collect(std::string& batch);
    // Under mutex_: the lines dropped since the last call, in every slot.
    std::uint64_t TakeDropped();

    const int fd_;
    const std::size_t capacity_;
    // Tells this writer's slots from those of a writer destroyed before it.
    const std::uint64_t id_;
    std::mutex mutex_;
    std::condition_variable wake_, written_;
    std::vector<std::shared_ptr<Slot>> slots_;
    // For threads past the end of their own slots; never ended.
    Slot* const lateSlot_;
    // Set while the writer sleeps until a line comes: the line that finds it
    // set wakes it.
    std::atomic<bool> asleep_{false};
    bool poked_ = false;
    bool stop_ = false;
    int flushing_ = 0;  // Flush calls waiting
    // Rounds of the writer (collect, write), begun and ended, ever.
    std::uint64_t roundsBegun_ = 0, roundsDone_ = 0;
    std::thread thread_;
};

// The process's standard error. Never destroyed: a thread that logs late in
// the exit still has somewhere to put its line.
LogWriter& ErrorLog();

// One line on the error log per request: method, path without the query
// (whose values are the reporters' business), status, time taken. Bytes that
// could forge a line or a terminal sequence are shown as "?".
void LogRequest(std::string_view method, std::string_view target, unsigned status,
                std::chrono::steady_clock::duration taken);

}  // namespace service
