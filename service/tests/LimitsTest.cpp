#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "service/GroupCommitter.h"
#include "service/Listing.h"
#include "service/RateLimiter.h"
#include "service/Routes.h"
#include "service/Server.h"
#include "service/SqliteStore.h"
#include "service/tests/RawHttp.h"
#include "service/tests/ServiceFixture.h"
#include "tests/support/PollUntil.h"

namespace {

using namespace std::chrono_literals;
using service::SqliteStore;

const std::string kHealth = "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";

// A real store whose commits wait until released (ten seconds at most, so a
// failing test cannot hang): a report stays busy meanwhile.
class HeldStore : public service::Store {
public:
    explicit HeldStore(Store& inner) : inner_(inner) {}

    std::vector<service::FeedState> CommitGroup(std::span<const service::Report> group) override {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, 10s, [&] { return released_; });
        return inner_.CommitGroup(group);
    }
    std::vector<service::FeedState> RecentFeeds(std::size_t limit) override {
        return inner_.RecentFeeds(limit);
    }
    bool WaitEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return entered_; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    Store& inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false, released_ = false;
};

// The server's lines for the operator, kept for a test to read.
struct Notices {
    std::function<void(const std::string&)> Sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
    bool Has(const std::string& part) {
        return PollUntil([&] {
            std::lock_guard lock(mutex);
            for (const std::string& line : lines)
                if (line.find(part) != std::string::npos)
                    return true;
            return false;
        });
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST(Limits, AtTheCapANewcomerTakesThePlaceOfAnIdleOneThenOfTheLongestWaiting) {
    SqliteStore store(":memory:");
    Notices notices;
    ServiceSettings settings;
    settings.limits.maxConnections = 3;
    settings.limits.maxWaitingPerAddress = 0;
    settings.notice = notices.Sink();
    InProcessService service(store, settings);
    auto opened = [&](std::size_t n) {
        return PollUntil([&] { return service.server().OpenConnections() == n; });
    };
    const std::string partialHeader = "GET /healthz HTTP/1.1\r\nHost: x\r\n";

    Connection silent(service.port());
    ASSERT_TRUE(opened(1));
    Connection partial(service.port());
    partial.Send(partialHeader);
    ASSERT_TRUE(opened(2));
    // The newest, but idle after its reply: the first to make room.
    Connection kept(service.port());
    kept.Send(kHealth);
    ASSERT_EQ(kept.Read().status, 200);

    // Each newcomer has half a header in, so it waits among the others;
    // the one to go is named in order.
    std::vector<std::unique_ptr<Connection>> newcomers;
    Connection* expectedGone[] = {&kept, &silent, &partial};
    for (Connection* gone : expectedGone) {
        newcomers.push_back(std::make_unique<Connection>(service.port()));
        newcomers.back()->Send(partialHeader);
        EXPECT_TRUE(gone->ClosedWithin(5s));
        ASSERT_TRUE(opened(3));
    }
    for (auto& newcomer : newcomers) {
        newcomer->Send("\r\n");
        EXPECT_EQ(newcomer->Read().status, 200);
    }
    EXPECT_TRUE(notices.Has("at the connection cap (3)"));
}

TEST(Limits, ANewcomerIsRefusedOnlyWhenEveryConnectionIsBusy) {
    SqliteStore inner(":memory:");
    HeldStore store(inner);
    Notices notices;
    ServiceSettings settings;
    settings.limits.maxConnections = 1;
    settings.notice = notices.Sink();
    InProcessService service(store, settings);

    Connection report(service.port());
    report.Send("GET " + ReportTarget("http://f.test/", "T") + " HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(store.WaitEntered());

    Connection refused(service.port());
    refused.Send(kHealth);
    EXPECT_TRUE(refused.ClosedWithin(5s));
    EXPECT_EQ(refused.Read(false, 100ms).status, 0);
    EXPECT_TRUE(notices.Has("refused 1 new connections: every open one was being answered"));

    store.Release();
    EXPECT_EQ(report.Read().status, 200);
    EXPECT_EQ(inner.ReportCount(), 1);
    // Idle now: it makes room for the next one.
    Connection later(service.port());
    later.Send(kHealth);
    EXPECT_EQ(later.Read().status, 200);
    EXPECT_TRUE(report.ClosedWithin(5s));
}

TEST(Limits, ReportsFromOneAddressAreLimitedAndOthersAreNot) {
    SqliteStore store(":memory:");
    ServiceSettings settings;
    settings.reportsPerSecond = 0.001;  // nothing refills during the test
    settings.reportBurst = 3;
    InProcessService service(store, settings);

    const std::string report = ReportTarget("http://f.test/", "T");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Get(service.port(), report, "127.0.0.1").status, 200) << i;
    HttpReply limited = Get(service.port(), report, "127.0.0.1");
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.body, "too many reports from this address; try again later\n");
    EXPECT_EQ(limited.headers["retry-after"], "1");
    EXPECT_EQ(store.ReportCount(), 3);

    EXPECT_EQ(Get(service.port(), report, "127.0.0.2").status, 200);
    // Listings are not reports.
    EXPECT_EQ(Get(service.port(), "/podcast/biblio.php?Nread=10", "127.0.0.1").status, 200);
    EXPECT_EQ(store.ReportCount(), 4);
}

TEST(Limits, ASlowOrSilentClientLosesItsConnection) {
    SqliteStore store(":memory:");
    ServiceSettings settings;
    settings.limits.readTimeout = 300ms;
    settings.limits.idleTimeout = 300ms;
    InProcessService service(store, settings);

    Connection silent(service.port());
    Connection slow(service.port());
    slow.Send("GET /healthz HT");
    Connection idle(service.port());
    idle.Send(kHealth);
    ASSERT_EQ(idle.Read().status, 200);
    // Every line in time for a per-byte limit, none for the whole header's.
    Connection trickle(service.port());
    trickle.Send("GET /healthz HTTP/1.1\r\n");
    bool trickleClosed = false;
    for (int line = 0; line < 100 && !trickleClosed; ++line) {
        trickle.Send("X-Line: " + std::to_string(line) + "\r\n");
        trickleClosed = trickle.ClosedWithin(50ms);
    }

    EXPECT_TRUE(trickleClosed);
    EXPECT_TRUE(silent.ClosedWithin(5s));
    EXPECT_TRUE(slow.ClosedWithin(5s));
    EXPECT_TRUE(idle.ClosedWithin(5s));
    EXPECT_TRUE(PollUntil([&] { return service.server().OpenConnections() == 0; }));
}

TEST(Limits, StoppingEndsWithinItsGraceWhatTheReadTimeOutWouldNot) {
    SqliteStore store(":memory:");
    ServiceSettings settings;
    settings.limits.readTimeout = 600s;
    settings.limits.stopGrace = 200ms;
    InProcessService service(store, settings);

    // A refused request leaves its connection draining what the client
    // still sends, which no request-level close reaches; the client here
    // never sends more nor closes.
    Connection lingering(service.port());
    lingering.Send("NOT HTTP\r\n\r\n");
    ASSERT_EQ(lingering.Read().status, 400);
    ASSERT_EQ(service.server().OpenConnections(), 1u);

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        service.Stop();
        stopped = true;
    });
    bool ended = PollUntil([&] { return stopped.load(); }, 30s);
    stopper.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(service.server().OpenConnections(), 0u);
}

TEST(Limits, KeepAliveServesSeveralRequestsUpToItsLimit) {
    SqliteStore store(":memory:");
    ServiceSettings settings;
    settings.limits.requestsPerConnection = 3;
    InProcessService service(store, settings);

    Connection connection(service.port());
    // Pipelined: all three at once, answered in order.
    connection.Send(kHealth + "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n" + kHealth);
    HttpReply a = connection.Read(), b = connection.Read(), c = connection.Read();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.headers.count("connection"), 0u);
    EXPECT_EQ(b.status, 404);
    EXPECT_EQ(c.status, 200);
    EXPECT_EQ(c.headers["connection"], "close");
    EXPECT_TRUE(connection.ClosedWithin(5s));

    Connection once(service.port());
    once.Send("GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(once.Read().headers["connection"], "close");
    EXPECT_TRUE(once.ClosedWithin(5s));

    Connection old(service.port());
    old.Send("GET /healthz HTTP/1.0\r\n\r\n");
    EXPECT_EQ(old.Read().status, 200);
    EXPECT_TRUE(old.ClosedWithin(5s));
}

TEST(Limits, AConnectionLeftOnAStoppedContextMayOutliveItsServer) {
    // As after a stop that ran out of time: the server goes first, and the
    // connection's pending read goes with its io_context afterwards.
    SqliteStore store(":memory:");
    service::Listing listing;
    service::GroupCommitter committer(store, listing);
    service::RateLimiter limiter(0, 0);
    service::Routes routes(listing, committer, limiter);
    auto context = std::make_unique<boost::asio::io_context>(1);
    auto server = std::make_unique<service::Server>(
        std::vector<boost::asio::io_context*>{context.get()},
        boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0),
        service::Limits{}, routes);
    server->Start();
    Connection client(server->LocalEndpoint().port());
    ASSERT_TRUE(PollUntil([&] {
        context->run_for(1ms);
        return server->OpenConnections() == 1;
    }));
    server.reset();
    context.reset();  // under AddressSanitizer, a use of the server fails here
}

}  // namespace
