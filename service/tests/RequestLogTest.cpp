#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/RequestLog.h"
#include "tests/support/PollUntil.h"

namespace {

using service::LogWriter;
using namespace std::chrono_literals;

// A pipe whose read end the test drains when it chooses.
class Pipe {
public:
    Pipe() {
        if (pipe2(ends_, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        fcntl(ends_[0], F_SETFL, O_NONBLOCK);
    }
    ~Pipe() {
        close(ends_[0]);
        close(ends_[1]);
    }
    int In() const { return ends_[1]; }
    // The smallest the kernel allows: a page.
    void Shrink() { fcntl(ends_[1], F_SETPIPE_SZ, 4096); }

    // Reads what is there now.
    std::string Drain() {
        std::string out;
        char buffer[65536];
        ssize_t n;
        while ((n = read(ends_[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<std::size_t>(n));
        return out;
    }

private:
    int ends_[2];
};

std::string Line(int i) {
    return "GET /podcast/biblio.php 200 0.0" + std::to_string(i % 10) + " ms #" +
           std::to_string(i) + "\n";
}

TEST(LogWriter, WritesEveryLineWholeAndInOrder) {
    Pipe pipe;
    std::string expected;
    {
        LogWriter log(pipe.In(), 1 << 20);
        for (int i = 0; i < 500; ++i) {
            log.Write(Line(i));
            expected += Line(i);
        }
        EXPECT_TRUE(log.Flush(10s));
    }
    EXPECT_EQ(pipe.Drain(), expected);
}

TEST(LogWriter, LinesFromThreadsThatComeAndGoAreEachWrittenOnceAndInTheirThreadsOrder) {
    Pipe pipe;
    constexpr int kThreads = 6, kLines = 3000;
    std::string out;
    {
        LogWriter log(pipe.In(), 1 << 20);
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([&log, t] {
                for (int i = 0; i < kLines; ++i)
                    log.Write("thread " + std::to_string(t) + " line " + std::to_string(i) + "\n");
            });
        }
        // Drained meanwhile: the pipe holds less than all of it.
        auto drainUntil = [&](std::future<bool>& flushed) {
            while (flushed.wait_for(1ms) != std::future_status::ready)
                out += pipe.Drain();
            return flushed.get();
        };
        for (auto& writer : writers)
            writer.join();
        // The threads have ended: what they queued is still written.
        auto flushed = std::async(std::launch::async, [&] { return log.Flush(30s); });
        EXPECT_TRUE(drainUntil(flushed));
    }
    out += pipe.Drain();
    std::vector<int> next(kThreads, 0);
    std::istringstream lines(out);
    std::string line;
    static const std::regex shape("thread ([0-9]+) line ([0-9]+)");
    while (std::getline(lines, line)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, shape)) << "torn line: " << line;
        int t = std::stoi(match[1]);
        ASSERT_EQ(std::stoi(match[2]), next[t]) << "thread " << t << " out of order";
        ++next[t];
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kLines) << "thread " << t;
}

TEST(LogWriter, ALineRightAfterAWriteComesOutWithoutAFlush) {
    // The writer gathers lines that follow a write; gathering must never
    // keep one back until something else happens.
    Pipe pipe;
    LogWriter log(pipe.In(), 1 << 20);
    std::string out;
    for (int i = 0; i < 3; ++i) {
        log.Write(Line(i));
        std::string expected = Line(i);
        EXPECT_TRUE(PollUntil(
            [&] {
                out += pipe.Drain();
                return out.size() >= expected.size();
            },
            5s))
            << "line " << i << " never came";
        EXPECT_EQ(out, expected);
        out.clear();
    }
}

TEST(LogWriter, ASinkThatStopsCostsLinesNotTimeAndTheLossIsCountedWhenItMoves) {
    Pipe pipe;
    pipe.Shrink();
    constexpr int kLines = 20000;
    LogWriter log(pipe.In(), 16384);
    // Nothing reads the pipe while these are written: with a blocking write
    // per line the writes would never end.
    auto writes = std::async(std::launch::async, [&] {
        for (int i = 0; i < kLines; ++i)
            log.Write(Line(i));
    });
    ASSERT_EQ(writes.wait_for(60s), std::future_status::ready) << "a write waited on the sink";

    std::string read;
    static const std::regex notice("log: ([0-9]+) lines dropped while the log could not keep up\n");
    std::smatch match;
    ASSERT_TRUE(PollUntil(
        [&] {
            read += pipe.Drain();
            return std::regex_search(read, match, notice);
        },
        30s))
        << read.substr(0, 400);
    long dropped = std::stol(match[1]);
    // Drained so far the written lines, the notice and perhaps lines queued
    // after the notice; drain them too before counting.
    ASSERT_TRUE(PollUntil(
        [&] {
            read += pipe.Drain();
            return log.Flush(1ms);
        },
        30s));
    read += pipe.Drain();
    std::string lines = std::regex_replace(read, notice, "");
    long written = std::count(lines.begin(), lines.end(), '\n');
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(written + dropped, kLines) << "each line is written or counted as dropped";
    EXPECT_EQ(lines.rfind(Line(0), 0), 0u) << "the first lines are the ones kept";
}

}  // namespace
