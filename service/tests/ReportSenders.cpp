/*
 * Runs threads that each send one report at a time and wait for its answer, gathering the URLs
 * answered with 200 under mutex_. The stop flag is looked at between requests, so Stop lets a
 * request in progress finish before it joins.
 */
#include "service/tests/ReportSenders.h"

#include <chrono>

#include "service/tests/RawHttp.h"

ReportSenders::ReportSenders(const std::vector<unsigned short>& ports, int threads,
                             bool through503) {
    for (int t = 0; t < threads; ++t) {
        // With two ports, threads 0 and 2 use the first and thread 1 the second. The list must not
        // be empty, or the remainder divides by zero.
        unsigned short port = ports[static_cast<std::size_t>(t) % ports.size()];
        senders_.emplace_back([this, t, port, through503] {
            try {
                Connection connection(port);
                for (int i = 0; !stop_; ++i) {
                    std::string url =
                        "http://f.test/" + std::to_string(t) + "/" + std::to_string(i);
                    connection.Send("GET " + ReportTarget(url, "T") +
                                    " HTTP/1.1\r\nHost: x\r\n\r\n");
                    int status = connection.Read().status;
                    if (status == 503 && through503) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                        // The counter still advances, so a URL refused with 503 is not sent again.
                        continue;
                    }
                    // A lost connection ends here too, as status 0.
                    if (status != 200)
                        return;
                    std::lock_guard lock(mutex_);
                    acknowledged_.insert(url);
                }
            } catch (const std::exception&) {
                // Connecting after a kill: nothing was acknowledged.
            }
        });
    }
}

ReportSenders::~ReportSenders() {
    Stop();
}

std::size_t ReportSenders::Count() {
    std::lock_guard lock(mutex_);
    return acknowledged_.size();
}

void ReportSenders::Stop() {
    stop_ = true;
    for (auto& sender : senders_) {
        // Lets the destructor call Stop again after an explicit one.
        if (sender.joinable())
            sender.join();
    }
}

std::set<std::string> ReportSenders::Acknowledged() {
    std::lock_guard lock(mutex_);
    return acknowledged_;
}
