#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "service/GroupCommitter.h"
#include "service/Listing.h"
#include "service/RateLimiter.h"
#include "service/Routes.h"
#include "service/Server.h"
#include "service/Store.h"

// The whole service in the test's process, on 127.0.0.1 and a free port,
// over a store the test chooses.
struct ServiceSettings {
    service::Limits limits;
    double reportsPerSecond = 0;
    double reportBurst = 1;
    unsigned threads = 2;
    std::function<void(const std::string&)> notice;  // the server's lines for the operator
};

class InProcessService {
public:
    InProcessService(service::Store& store, const ServiceSettings& settings = {});
    ~InProcessService();

    unsigned short port() const { return port_; }
    service::GroupCommitter& committer() { return *committer_; }
    service::Server& server() { return *server_; }

    // Stops as on SIGTERM and waits until every thread has finished.
    void Stop();

private:
    service::Listing listing_;
    std::unique_ptr<service::GroupCommitter> committer_;
    service::RateLimiter limiter_;
    std::unique_ptr<service::Routes> routes_;
    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::unique_ptr<service::Server> server_;
    std::vector<std::thread> threads_;
    std::atomic<unsigned> running_{0};
    unsigned short port_ = 0;
    bool stopped_ = false;
};
