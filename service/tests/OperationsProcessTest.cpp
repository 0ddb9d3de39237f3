#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <fstream>
#include <random>
#include <regex>

#include "service/SqliteStore.h"
#include "service/tests/RawHttp.h"
#include "service/tests/ServiceProcess.h"
#include "tests/support/PollUntil.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace std::chrono_literals;

class Operations : public ::testing::Test {
protected:
    std::vector<std::string> Serve() {
        return {"--listen", "127.0.0.1:0",   "--db", Db(),       "--threads",
                "2",        "--report-rate", "0",    "--verify", "off"};
    }
    std::string Db() const { return dir_.File("store/directory.db").string(); }

    TempFolder dir_;
};

TEST_F(Operations, ASecondServiceOnTheStoreEndsWithOneLineNamingTheFirst) {
    ServiceProcess first(Serve(), dir_.File("first.log"));
    unsigned short port = first.WaitForPort();
    ASSERT_NE(port, 0) << first.Log();
    std::string output;
    EXPECT_EQ(RunService(Serve(), output), 1);
    std::string pid = dir_.Read("store/directory.db.lock");
    ASSERT_FALSE(pid.empty());
    pid.pop_back();
    EXPECT_EQ(output, "quillon-directory: " + Db() + " is in use by another service (process " +
                          pid + ")\n");
    EXPECT_EQ(Get(port, ReportTarget("http%3A%2F%2Fa.test%2F", "A")).status, 200)
        << "the first serves on";
}

TEST_F(Operations, ADamagedStoreEndsWithStatusOneAndTheWayToRecoverIt) {
    std::filesystem::create_directories(dir_.File("store"));
    {
        service::SqliteStore store(Db());
        std::vector<service::Report> group;
        for (int i = 0; i < 5000; ++i)
            group.push_back({"http://feed.test/" + std::to_string(i), "T", i});
        store.CommitGroup(group);
    }
    auto size = std::filesystem::file_size(Db());
    std::string noise(4096, '\0');
    std::mt19937 random(7);
    for (char& byte : noise)
        byte = static_cast<char>(random());
    {
        std::fstream file(Db(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(size / 2 / 4096 * 4096));
        file.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    }
    for (const char* extra : {"--threads=2", "--check-store"}) {
        std::vector<std::string> arguments = Serve();
        arguments.push_back(extra);
        std::string output;
        EXPECT_EQ(RunService(arguments, output), 1) << extra;
        EXPECT_TRUE(std::regex_match(
            output, std::regex("quillon-directory: " + Db() +
                               " is damaged \\(.+\\); stop the service and recover it into a new "
                               "file: sqlite3 " +
                               Db() +
                               " \\.recover \\| sqlite3 NEW\\.db \\(\\.dump where \\.recover "
                               "fails\\), then put NEW\\.db in its place\n")))
            << output;
    }
}

TEST_F(Operations, CheckStoreComparesTheIndexesAtStart) {
    std::filesystem::create_directories(dir_.File("store"));
    {
        service::SqliteStore store(Db());
        const service::Report group[] = {{"http://a.test/", "A", 1}, {"http://b.test/", "B", 2}};
        store.CommitGroup(group);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Db().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO feed_checks (url, first_seen, next_check) VALUES "
                           "('http://a.test/', 1, 10), ('http://b.test/', 2, 20);"
                           "PRAGMA writable_schema = ON;"
                           "UPDATE sqlite_schema SET sql = "
                           "'CREATE INDEX feed_checks_by_next_check ON feed_checks (first_seen) "
                           "WHERE next_check <> 0' "
                           "WHERE name = 'feed_checks_by_next_check'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    {
        ServiceProcess quick(Serve(), dir_.File("quick.log"));
        EXPECT_NE(quick.WaitForPort(), 0) << "the quick check reads pages, not index entries";
    }
    auto arguments = Serve();
    arguments.push_back("--check-store");
    std::string output;
    EXPECT_EQ(RunService(arguments, output), 1);
    EXPECT_EQ(output.rfind("quillon-directory: " + Db() + " is damaged (row ", 0), 0u) << output;
}

TEST_F(Operations, AStandardErrorNobodyReadsDoesNotStopTheAnswers) {
    std::string fifo = dir_.File("stderr").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The test holds the only reader and reads only when it chooses.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    fcntl(reader, F_SETPIPE_SZ, 4096);
    std::string read;
    auto drain = [&] {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(reader, buffer, sizeof buffer)) > 0)
            read.append(buffer, static_cast<std::size_t>(n));
    };
    ServiceProcess service(Serve(), fifo);
    std::smatch match;
    static const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    ASSERT_TRUE(PollUntil([&] {
        drain();
        return std::regex_search(read, match, listening);
    }));
    auto port = static_cast<unsigned short>(std::stoi(match[1]));

    // Twenty times what the pipe holds in request lines.
    constexpr int kRequests = 3000;
    for (int i = 0; i < kRequests;) {
        Connection connection(port);
        for (int end = i + 500; i < end; ++i) {
            connection.Send("GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n");
            ASSERT_EQ(connection.Read(false, 5s).status, 200) << "request " << i;
        }
    }
    // Read at last, the lines come through, none lost at this rate.
    ASSERT_TRUE(PollUntil(
        [&] {
            drain();
            return std::count(read.begin(), read.end(), '\n') >= kRequests + 1;
        },
        30s));
    service.Signal(SIGTERM);
    ASSERT_TRUE(PollUntil([&] {
        drain();
        return read.find("quillon-directory: stopped\n") != std::string::npos;
    }));
    EXPECT_EQ(service.Wait(), 0);
    close(reader);
    EXPECT_EQ(read.find("dropped"), std::string::npos);
}

TEST_F(Operations, AStandardErrorWhoseReaderWentAwayDoesNotEndTheService) {
    std::string fifo = dir_.File("stderr").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string read;
    ServiceProcess service(Serve(), fifo);
    std::smatch match;
    static const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    ASSERT_TRUE(PollUntil([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(reader, buffer, sizeof buffer)) > 0)
            read.append(buffer, static_cast<std::size_t>(n));
        return std::regex_search(read, match, listening);
    }));
    auto port = static_cast<unsigned short>(std::stoi(match[1]));
    // A log reader that ended (a closed terminal, a pager quit) leaves every
    // later write failing; the answers go on all the same.
    close(reader);
    Connection connection(port);
    for (int i = 0; i < 50; ++i) {
        connection.Send("GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n");
        ASSERT_EQ(connection.Read(false, 5s).status, 200) << "request " << i;
    }
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
}

// A disk of `size` at `folder`, seen by this test's process and its
// children only, and gone with the object so that the folder can go too.
class SmallDisk {
public:
    SmallDisk(std::filesystem::path folder, const char* size) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
        mounted_ =
            geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("tmpfs", folder_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_)
            umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // False where mounting is not allowed.
    bool Mounted() const { return mounted_; }
    bool Resize(const char* size) {
        return mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT,
                     (std::string("size=") + size).c_str()) == 0;
    }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
};

std::string FeedReport(int i) {
    return ReportTarget("http%3A%2F%2Ffeed-" + std::to_string(i) + ".example%2Frss",
                        "A%20podcast%20numbered%20" + std::to_string(i));
}

TEST_F(Operations, OnAFullDiskAKilledServiceStartsListsAndRecordsOnceThereIsRoom) {
    SmallDisk disk(dir_.File("store"), "4m");
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a small disk needs root";
    auto store = Serve();
    auto service = std::make_unique<ServiceProcess>(store, dir_.File("first.log"));
    unsigned short port = service->WaitForPort();
    ASSERT_NE(port, 0) << service->Log();

    int acknowledged = 0;
    int refusal = 0;
    // Far more than the disk takes: the loop ends by a refusal.
    while (refusal == 0 && acknowledged < 100000) {
        Connection connection(port);
        for (int end = acknowledged + 500; acknowledged < end; ++acknowledged) {
            connection.Send("GET " + FeedReport(acknowledged) + " HTTP/1.1\r\nHost: t\r\n\r\n");
            int status = connection.Read().status;
            if (status != 200) {
                refusal = status;
                break;
            }
        }
    }
    EXPECT_EQ(refusal, 503);
    EXPECT_GE(acknowledged, 8000) << "the log took the disk from the reports";

    service->Signal(SIGKILL);
    EXPECT_EQ(service->Wait(), 128 + SIGKILL);
    service = std::make_unique<ServiceProcess>(store, dir_.File("second.log"));
    port = service->WaitForPort();
    ASSERT_NE(port, 0) << service->Log();
    HttpReply listing = Get(port, "/podcast/biblio.php?Nread=2");
    EXPECT_EQ(listing.status, 200);
    int last = acknowledged - 1;
    EXPECT_EQ(listing.body, "A podcast numbered " + std::to_string(last) + "\nhttp://feed-" +
                                std::to_string(last) + ".example/rss\nA podcast numbered " +
                                std::to_string(last - 1) + "\nhttp://feed-" +
                                std::to_string(last - 1) + ".example/rss\nEND");
    // Refused while the disk is full; checkpointing the feeds file's log at
    // the start may have left room for a few first.
    int next = acknowledged;
    int status = 200;
    for (int tries = 0; status == 200 && tries < 5000; ++tries) {
        status = Get(port, FeedReport(next)).status;
        next += status == 200 ? 1 : 0;
    }
    EXPECT_EQ(status, 503);

    ASSERT_TRUE(disk.Resize("8m"));
    EXPECT_EQ(Get(port, FeedReport(next)).status, 200) << service->Log();
    listing = Get(port, "/podcast/biblio.php?Nread=1");
    EXPECT_EQ(listing.body, "A podcast numbered " + std::to_string(next) + "\nhttp://feed-" +
                                std::to_string(next) + ".example/rss\nEND");
}

}  // namespace
