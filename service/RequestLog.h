#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace service {

// Lines for a descriptor that may stop taking them, as standard error on a
// pipe that nobody reads does. Callers only queue; a thread of the writer's
// own writes whatever has queued in one go. Past `capacity` queued bytes a
// line is dropped and counted, and once the descriptor takes lines again the
// count is written after them. Lines that follow a write by less than
// kGather wait for the next write, to go out together. Safe to use from any
// thread.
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

private:
    void Run();

    const int fd_;
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable wake_, written_;
    std::string queued_;
    std::uint64_t dropped_ = 0;
    std::uint64_t accepted_ = 0, done_ = 0;  // lines queued and lines written, ever
    bool stop_ = false;
    bool asleep_ = false;  // waits for a line, and is woken by the next one
    int flushing_ = 0;     // Flush calls waiting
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
