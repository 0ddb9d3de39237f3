/*
 * Assembles the service over the caller's store and runs one thread per io_context, so a test
 * reaches it through real TCP. Stopping follows a fixed order: the server, then the threads, then
 * the committer.
 */
#include "service/tests/ServiceFixture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <boost/asio/ip/address.hpp>

#include "tests/support/PollUntil.h"

using namespace service;

InProcessService::InProcessService(Store& store, const ServiceSettings& settings)
    : limiter_(settings.reportsPerSecond, settings.reportBurst) {
    listing_.Replace(store.RecentFeeds(Listing::kMaxEntries));
    committer_ = std::make_unique<GroupCommitter>(store, listing_);
    routes_ = std::make_unique<Routes>(listing_, *committer_, limiter_);
    // Port 0 lets the kernel choose a free port; LocalEndpoint tells which.
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
    std::vector<boost::asio::io_context*> pointers;
    for (unsigned i = 0; i < settings.threads; ++i) {
        contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
        pointers.push_back(contexts_.back().get());
    }
    server_ = std::make_unique<Server>(pointers, endpoint, settings.limits, *routes_);
    port_ = server_->LocalEndpoint().port();
    if (settings.notice)
        server_->SetNotice(settings.notice);
    // run() returns as soon as its context has no work, so the server starts before the threads
    // enter it.
    server_->Start();
    for (auto& context : contexts_) {
        // Counted before the thread exists; otherwise Stop could see zero while a thread had yet
        // to begin.
        ++running_;
        threads_.emplace_back([this, context = context.get()] {
            context->run();
            --running_;
        });
    }
}

InProcessService::~InProcessService() {
    Stop();
}

void InProcessService::Stop() {
    if (stopped_)
        return;
    stopped_ = true;
    server_->Stop();
    // Threads cannot be cancelled: a stop that hangs ends this test's
    // process with a message, before ctest's limit for the test.
    if (!PollUntil([&] { return running_ == 0; }, std::chrono::seconds(30))) {
        std::fprintf(stderr, "the in-process service did not stop within 30 s\n");
        std::abort();
    }
    for (auto& thread : threads_)
        thread.join();
    // Comes after the joins, when no handler on these threads can still be using the committer.
    committer_->Stop();
}
