/*
 * Runs a service over the given store inside the test process: the listing is filled from the
 * store, the committer, routes and server are built on it, and the threads run the server's io
 * context.
 */
#include "tests/service/ServiceFixture.h"

#include <boost/asio/ip/address.hpp>

using namespace service;

InProcessService::InProcessService(Store& store, const ServiceSettings& settings)
    : limiter_(settings.reportsPerSecond, settings.reportBurst) {
    listing_.Replace(store.RecentFeeds(Listing::kMaxEntries));
    committer_ = std::make_unique<GroupCommitter>(store, listing_);
    routes_ = std::make_unique<Routes>(listing_, *committer_, limiter_);
    // Port 0 lets the system pick a free port, so the real one is read back below.
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
    server_ = std::make_unique<Server>(io_, endpoint, settings.limits, *routes_);
    port_ = server_->LocalEndpoint().port();
    server_->Start();
    for (unsigned i = 0; i < settings.threads; ++i)
        threads_.emplace_back([this] { io_.run(); });
}

InProcessService::~InProcessService() {
    Stop();
}

void InProcessService::Stop() {
    if (stopped_)
        return;
    stopped_ = true;
    server_->Stop();
    // Once the threads are joined, none of them can still be running a handler that uses the
    // committer.
    for (auto& thread : threads_)
        thread.join();
    committer_->Stop();
}
