// quillon-directory: serves the podcast directory and records usage reports.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>

#include "service/DescriptorLimit.h"
#include "service/GroupCommitter.h"
#include "service/Listing.h"
#include "service/OpmlImport.h"
#include "service/Options.h"
#include "service/OwnCommits.h"
#include "service/PgChecks.h"
#include "service/PgConnection.h"
#include "service/PgFollower.h"
#include "service/PgStore.h"
#include "service/RateLimiter.h"
#include "service/RequestLog.h"
#include "service/Routes.h"
#include "service/Server.h"
#include "service/SqliteChecks.h"
#include "service/SqliteStore.h"
#include "service/Verifier.h"

#ifndef QUILLON_VERSION
#define QUILLON_VERSION "0"
#endif

namespace asio = boost::asio;
using namespace service;

namespace {

constexpr const char* kName = "quillon-directory";

int Fail(int status, const std::string& line) {
    // After the lines already queued, and not lost with them at the exit.
    ErrorLog().Flush(std::chrono::seconds(1));
    std::fprintf(stderr, "%s: %s\n", kName, line.c_str());
    return status;
}

// While serving, standard error may stop taking lines; nothing waits for it.
void Note(const std::string& line) {
    ErrorLog().Write(std::string(kName) + ": " + line + "\n");
}

// The soft descriptor limit is often far below what a busy server can hold;
// the connection cap is whatever the hard limit leaves room for.
void FitConnectionsToDescriptors(Limits& limits, unsigned threads) {
    std::size_t available = RaiseDescriptorLimit();
    std::size_t cap = ConnectionCap(available, threads, limits.maxConnections);
    if (limits.maxConnections != 0 && cap < limits.maxConnections)
        Note(std::to_string(cap) + " connections at most, as " + std::to_string(available) +
             " descriptors allow");
    limits.maxConnections = cap;
}

std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int Import(Store& store, const std::string& file) {
    OpmlFeeds feeds = ReadOpml(file, Now());
    if (!feeds.error.empty())
        return Fail(1, feeds.error);
    for (const std::string& line : feeds.refused)
        std::fprintf(stderr, "%s: refused %s\n", kName, line.c_str());
    store.CommitGroup(feeds.reports);
    store.MakeDurable();
    std::fprintf(stderr, "%s: imported %zu feeds from %s\n", kName, feeds.reports.size(),
                 file.c_str());
    return 0;
}

// Tells this process's notifications from those of other instances.
std::string InstanceName() {
    std::random_device random;
    char name[17];
    std::snprintf(name, sizeof name, "%08x%08x", random(), random());
    return name;
}

bool Resolve(const Options& options, asio::ip::tcp::endpoint& endpoint, std::string& error) {
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    boost::system::error_code ec;
    auto results = resolver.resolve(options.host, std::to_string(options.port),
                                    asio::ip::tcp::resolver::passive, ec);
    if (ec || results.empty()) {
        error = "cannot resolve " + options.host + ": " + ec.message();
        return false;
    }
    endpoint = results.begin()->endpoint();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // A log whose reader went away must fail its writes, not end the service.
    std::signal(SIGPIPE, SIG_IGN);
    ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty())
        return Fail(2, parsed.error + " (see --help)");
    const Options& options = parsed.options;
    if (options.help) {
        std::fputs(Usage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("%s %s\n", kName, QUILLON_VERSION);
        return 0;
    }
    asio::ip::tcp::endpoint endpoint;
    std::string error;
    if (options.importFile.empty() && !Resolve(options, endpoint, error))
        return Fail(2, error);

    std::string db = options.database.empty() ? DefaultDatabasePath() : options.database;
    bool postgres = IsPgConnectionString(db);
    if (postgres) {
        if (std::string problem = PgConnectionStringProblem(db); !problem.empty())
            return Fail(2, problem + " (see --help)");
    }
    try {
        OwnCommits own;
        std::unique_ptr<Store> store;
        std::string instance = InstanceName();
        if (postgres) {
            store = std::make_unique<PgStore>(db, instance, &own);
        } else {
            if (db != ":memory:") {
                std::filesystem::path parent = std::filesystem::path(db).parent_path();
                if (!parent.empty())
                    std::filesystem::create_directories(parent);
            }
            store = std::make_unique<SqliteStore>(
                db, options.checkStore ? SqliteStore::Check::kFull : SqliteStore::Check::kQuick);
        }
        if (!options.importFile.empty())
            return Import(*store, options.importFile);

        if (options.verify && db == ":memory:")
            return Fail(2, "--verify on needs a database file or PostgreSQL (see --help)");
        if (options.allowPrivateFeeds)
            Note(std::string("--allow-private-feeds: reports of loopback and private feeds are "
                             "taken") +
                 (options.verify ? " and such addresses fetched" : ""));
        if (!options.verify)
            Note("--verify off: reported feeds are listed unchecked");

        Listing listing(options.verify);
        std::unique_ptr<CheckStore> checks;
        std::unique_ptr<Verifier> verifier;
        if (options.verify) {
            if (postgres)
                checks = std::make_unique<PgChecks>(db);
            else
                checks = std::make_unique<SqliteChecks>(db);
            VerifierSettings settings;
            settings.allowPrivate = options.allowPrivateFeeds;
            settings.userAgent = std::string(kName) + "/" + QUILLON_VERSION;
            verifier = std::make_unique<Verifier>(*checks, listing, settings);
            listing.SetObserver(
                [v = verifier.get()](std::span<const FeedState> states) { v->Reported(states); });
        }
        // Where the database stands is noted before the listing is read, so
        // that nothing committed by others in between is missed.
        std::unique_ptr<PgFollower> follower;
        if (postgres)
            follower = std::make_unique<PgFollower>(db, instance, listing, &own);
        listing.Replace(store->RecentFeeds(Listing::kMaxEntries));
        if (verifier) {
            verifier->Load();
            verifier->Start();
        }
        if (follower)
            follower->Start();
        GroupCommitter committer(*store, listing);
        RateLimiter limiter(options.reportsPerSecond, options.reportBurst);
        Routes routes(listing, committer, limiter, options.allowPrivateFeeds);
        // Counting walks every URL the verifier knows, under the lock that
        // reports take too: an answer serves /stats for a second, so that a
        // flood of requests cannot hold up the reports.
        std::mutex countsMutex;
        std::chrono::steady_clock::time_point countedAt;
        FeedCounts counted;
        if (verifier) {
            routes.SetCounts([&, v = verifier.get()] {
                std::lock_guard lock(countsMutex);
                auto now = std::chrono::steady_clock::now();
                if (countedAt == std::chrono::steady_clock::time_point() ||
                    now - countedAt >= std::chrono::seconds(1)) {
                    counted = v->Counts();
                    countedAt = now;
                }
                return counted;
            });
        }

        unsigned threads = options.threads ? options.threads : std::thread::hardware_concurrency();
        threads = std::max(threads, 1u);
        std::vector<std::unique_ptr<asio::io_context>> contexts;
        std::vector<asio::io_context*> pointers;
        for (unsigned i = 0; i < threads; ++i) {
            contexts.push_back(std::make_unique<asio::io_context>(1));
            pointers.push_back(contexts.back().get());
        }
        Limits limits = options.limits;
        FitConnectionsToDescriptors(limits, threads);
        std::unique_ptr<Server> server;
        try {
            server = std::make_unique<Server>(pointers, endpoint, limits, routes);
        } catch (const boost::system::system_error& e) {
            return Fail(1, "cannot listen on " + options.host + ":" + std::to_string(options.port) +
                               ": " + e.code().message());
        }
        // Stopping answers in-flight reports first, then ends every
        // context's run() within the server's stop grace.
        asio::signal_set signals(*contexts.front(), SIGINT, SIGTERM);
        signals.async_wait([&](const boost::system::error_code& ec, int) {
            if (!ec)
                server->Stop();
        });
        server->SetNotice(Note);
        server->Start();
        auto bound = server->LocalEndpoint();
        std::string host = bound.address().to_string();
        if (bound.address().is_v6())
            host = "[" + host + "]";
        Note("listening on " + host + ":" + std::to_string(bound.port()));

        std::vector<std::thread> pool;
        for (unsigned i = 1; i < threads; ++i)
            pool.emplace_back([context = contexts[i].get()] { context->run(); });
        contexts.front()->run();
        for (auto& thread : pool)
            thread.join();
        committer.Stop();
        if (follower)
            follower->Stop();
        if (verifier)
            verifier->Stop();
        Note("stopped");
        // A log nobody reads must not keep the service from ending.
        ErrorLog().Flush(std::chrono::seconds(2));
        return 0;
    } catch (const StoreError& e) {
        return Fail(1, e.what());
    } catch (const std::filesystem::filesystem_error& e) {
        return Fail(1, e.what());
    }
}
