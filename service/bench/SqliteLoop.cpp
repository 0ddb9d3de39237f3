// The ingestion peer: the service's durable work as a plain loop, with
// nothing around it:
//   bench_sqlite_loop DB ROWS_PER_COMMIT SECONDS
// Each commit inserts ROWS_PER_COMMIT reports of distinct feeds in one synced
// WAL transaction (see LoopStore). Prints "ROWS_PER_SECOND P99_MS", the p99
// being that of one commit from its BEGIN to its synced COMMIT.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "service/bench/LoopStore.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_sqlite_loop DB ROWS_PER_COMMIT SECONDS\n");
        return 2;
    }
    const std::size_t perCommit = std::strtoul(argv[2], nullptr, 10);
    const double seconds = std::strtod(argv[3], nullptr);
    if (perCommit == 0 || seconds <= 0) {
        std::fprintf(stderr, "bench_sqlite_loop: ROWS_PER_COMMIT and SECONDS must be positive\n");
        return 2;
    }
    bench::LoopStore store(argv[1]);
    std::vector<bench::LoopStore::Report> group(perCommit);
    std::vector<double> commits;
    std::uint64_t rows = 0;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    Clock::time_point at = start;
    while (at < end) {
        for (bench::LoopStore::Report& report : group) {
            ++rows;
            report.url = "http://bench.test/" + std::to_string(rows) + "/rss.xml";
            report.title = "Bench feed " + std::to_string(rows);
            report.time = now;
        }
        store.Commit(group);
        const auto done = Clock::now();
        commits.push_back(std::chrono::duration<double, std::milli>(done - at).count());
        at = done;
        if (auto due = store.TakeDue(); !due.empty()) {
            store.Fold(due);
            at = Clock::now();
        }
    }
    const double elapsed = std::chrono::duration<double>(at - start).count();
    std::sort(commits.begin(), commits.end());
    const double p99 = commits[std::min(commits.size() - 1, commits.size() * 99 / 100)];
    std::printf("%.0f %.3f\n", static_cast<double>(rows) / elapsed, p99);
    return 0;
}
