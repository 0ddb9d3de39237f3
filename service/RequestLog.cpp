#include "service/RequestLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

}  // namespace

LogWriter::LogWriter(int fd, std::size_t capacity)
    : fd_(fd), capacity_(capacity), thread_([this] { Run(); }) {}

LogWriter::~LogWriter() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void LogWriter::Write(std::string_view line) {
    bool wake;
    {
        std::lock_guard lock(mutex_);
        if (queued_.size() + line.size() > capacity_) {
            ++dropped_;
            return;
        }
        // Only a writer asleep with nothing queued needs waking; one that is
        // gathering takes this line with the others.
        wake = asleep_ && queued_.empty();
        queued_ += line;
        ++accepted_;
    }
    if (wake)
        wake_.notify_one();
}

bool LogWriter::Flush(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    std::uint64_t target = accepted_;
    ++flushing_;
    wake_.notify_one();  // no more gathering
    bool flushed = written_.wait_for(lock, deadline, [&] { return done_ >= target; });
    --flushing_;
    return flushed;
}

void LogWriter::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        asleep_ = true;
        wake_.wait(lock, [&] { return stop_ || !queued_.empty(); });
        asleep_ = false;
        if (queued_.empty())
            return;  // stopping, with everything written
        std::string batch;
        batch.swap(queued_);
        std::uint64_t lines = accepted_;
        lock.unlock();
        bool moved = WriteAll(fd_, batch);
        lock.lock();
        // Counted after the write: what was dropped while it hung is known.
        if (moved && dropped_ > 0) {
            std::string notice = "log: " + std::to_string(dropped_) +
                                 " lines dropped while the log could not keep up\n";
            dropped_ = 0;
            lock.unlock();
            WriteAll(fd_, notice);
            lock.lock();
        }
        done_ = lines;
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
    char tail[48];
    double ms = std::chrono::duration<double, std::milli>(taken).count();
    std::snprintf(tail, sizeof tail, " %u %.3f ms\n", status, ms);
    line += tail;
    ErrorLog().Write(line);
}

}  // namespace service
