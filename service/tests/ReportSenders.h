#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Threads that send usage reports of distinct feeds, each over one
// keep-alive connection to one of `ports` in turn, and keep the feed URLs
// that were acknowledged. A sender ends at a lost connection (a killed
// service acknowledges nothing more) or an answer other than 200, or than
// 503 too when `through503`.
class ReportSenders {
public:
    explicit ReportSenders(const std::vector<unsigned short>& ports, int threads = 8,
                           bool through503 = false);
    ~ReportSenders();
    ReportSenders(const ReportSenders&) = delete;
    ReportSenders& operator=(const ReportSenders&) = delete;

    std::size_t Count();
    // Ends and joins the senders.
    void Stop();
    std::set<std::string> Acknowledged();

private:
    std::mutex mutex_;
    std::set<std::string> acknowledged_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> senders_;
};
