// One host floods the service with connections that never finish a request,
// beside a normal client on the same address; scaled down, with the caps
// lowered to match.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/SqliteStore.h"
#include "service/tests/RawHttp.h"
#include "service/tests/ServiceFixture.h"
#include "tests/support/PollUntil.h"

namespace {

using namespace std::chrono_literals;
using service::SqliteStore;

using Flood = std::vector<std::unique_ptr<Connection>>;

Flood Open(unsigned short port, int count, const char* source, const std::string& start = {}) {
    Flood flood;
    for (int i = 0; i < count; ++i) {
        flood.push_back(std::make_unique<Connection>(port, source));
        if (!start.empty())
            flood.back()->Send(start);
    }
    return flood;
}

// The normal client: each request on a fresh connection, each answered.
void ExpectServed(unsigned short port, const char* source) {
    for (int i = 0; i < 15; ++i) {
        const std::string target =
            i % 2 == 0 ? std::string("/healthz") : std::string("/podcast/biblio.php?Nread=5");
        HttpReply reply = Get(port, target, source);
        EXPECT_EQ(reply.status, 200) << target << " #" << i;
    }
}

struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;
    bool Has(const std::string& part) {
        return PollUntil([&] {
            std::lock_guard lock(mutex);
            for (const std::string& line : lines)
                if (line.find(part) != std::string::npos)
                    return true;
            return false;
        });
    }
};

ServiceSettings Caps(std::size_t connections, std::size_t perAddress, Lines& lines) {
    ServiceSettings settings;
    settings.limits.maxConnections = connections;
    settings.limits.maxWaitingPerAddress = perAddress;
    settings.notice = [&lines](const std::string& line) {
        std::lock_guard lock(lines.mutex);
        lines.lines.push_back(line);
    };
    return settings;
}

TEST(Flood, IdleConnectionsPastTheCapMakeRoomForANormalClient) {
    SqliteStore store(":memory:");
    Lines lines;
    InProcessService service(store, Caps(100, 0, lines));

    Flood idle = Open(service.port(), 300, "127.0.0.1");
    ExpectServed(service.port(), "127.0.0.1");
    EXPECT_LE(service.server().OpenConnections(), 101u);
    EXPECT_TRUE(lines.Has("at the connection cap (100)"));
}

TEST(Flood, SlowHeadersPastTheCapMakeRoomForANormalClient) {
    SqliteStore store(":memory:");
    Lines lines;
    InProcessService service(store, Caps(100, 0, lines));

    // Each keeps its header going, a line at a time, as slowloris does.
    Flood slow = Open(service.port(), 250, "127.0.0.1", "GET /healthz HTTP/1.1\r\nHost: x\r\n");
    for (int round = 0; round < 3; ++round) {
        for (auto& connection : slow)
            connection->Send("X-Wait: " + std::to_string(round) + "\r\n");
        ExpectServed(service.port(), "127.0.0.1");
    }
    EXPECT_TRUE(lines.Has("at the connection cap (100)"));
}

TEST(Flood, OneAddressHoldsNoMoreThanItsShareOfWaitingConnections) {
    SqliteStore store(":memory:");
    Lines lines;
    InProcessService service(store, Caps(0, 40, lines));

    Flood neighbour = Open(service.port(), 10, "127.0.0.4");
    ASSERT_TRUE(PollUntil([&] { return service.server().OpenConnections() == 10; }));
    Flood flood = Open(service.port(), 200, "127.0.0.3");
    EXPECT_TRUE(PollUntil([&] { return service.server().OpenConnections() == 50; }));
    ExpectServed(service.port(), "127.0.0.3");
    EXPECT_TRUE(lines.Has("past the cap of 40 waiting per address (latest: 127.0.0.3)"));

    // The other address lost nothing to the flood.
    for (auto& connection : neighbour) {
        connection->Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(connection->Read().status, 200);
    }
}

TEST(Flood, AnAddressPastItsCapLosesItsIdleConnectionFirstThenItsOldestWhicheverThreadHasIt) {
    SqliteStore store(":memory:");
    Lines lines;
    ServiceSettings settings = Caps(0, 2, lines);
    settings.threads = 2;  // connections alternate between them
    InProcessService service(store, settings);
    auto opened = [&](std::size_t n) {
        return PollUntil([&] { return service.server().OpenConnections() == n; });
    };
    const char* source = "127.0.0.5";

    // On the first thread, so that the address's oldest is on the second.
    Connection neighbour(service.port(), "127.0.0.6");
    ASSERT_TRUE(opened(1));
    Connection oldest(service.port(), source);
    ASSERT_TRUE(opened(2));
    Connection kept(service.port(), source);
    kept.Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(kept.Read().status, 200);
    // The newest and idle: the first to go, though the other is older.
    Connection second(service.port(), source);
    EXPECT_TRUE(kept.ClosedWithin(5s));
    ASSERT_TRUE(opened(3));
    // Then its oldest, wherever it is.
    Connection third(service.port(), source);
    EXPECT_TRUE(oldest.ClosedWithin(5s));
    ASSERT_TRUE(opened(3));
    Connection fourth(service.port(), source);
    EXPECT_TRUE(second.ClosedWithin(5s));
    ASSERT_TRUE(opened(3));
    for (Connection* open : {&neighbour, &third, &fourth}) {
        open->Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(open->Read().status, 200);
    }
}

}  // namespace
