/*
 * Turns a method and a target into a Reply for four fixed paths. Handle first asks Refusal about
 * the path and method, then picks the endpoint; listing, stats and health answers are made on the
 * spot, while RecordReport passes its callback on to the committer. Endpoints report bad input as
 * a TextReply with a 4xx status rather than by throwing.
 */
#include "service/Routes.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "service/GroupCommitter.h"
#include "service/Listable.h"
#include "service/Listing.h"
#include "service/PublicAddress.h"
#include "service/Query.h"
#include "service/RateLimiter.h"
#include "service/Windows1252.h"

namespace service {
namespace {

constexpr std::string_view kListingPath = "/podcast/biblio.php";
constexpr std::string_view kReportPath = "/podcast/loginfo/loginfo.php";
constexpr std::string_view kHealthPath = "/healthz";
constexpr std::string_view kStatsPath = "/stats";

// 1 to 10000 in decimal digits, else 0.
std::size_t ParseCount(const std::string& text) {
    if (text.empty())
        return 0;
    std::size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        // The limit is checked after each digit, so a long run of digits returns early and cannot
        // overflow: "10001" stops at its fifth digit, while "007" gives 7.
        value = value * 10 + static_cast<std::size_t>(c - '0');
        if (value > Routes::kMaxCount)
            return 0;
    }
    return value;
}

// The casts matter: tolower is undefined for a negative char, which a byte over 0x7F can be.
bool IEquals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

Reply TextReply(unsigned status, std::string line) {
    Reply reply;
    reply.status = status;
    reply.text = std::move(line) + "\n";
    return reply;
}

Routes::Routes(Listing& listing, GroupCommitter& committer, RateLimiter& limiter,
               bool allowPrivateFeeds)
    : listing_(listing),
      committer_(committer),
      limiter_(limiter),
      allowPrivateFeeds_(allowPrivateFeeds) {}

// StatsReply reads counts_ without a lock, so this has to be called before requests are handled on
// other threads.
void Routes::SetCounts(std::function<FeedCounts()> counts) {
    counts_ = std::move(counts);
}

std::string_view OriginForm(std::string_view target) {
    std::size_t scheme = target.find("://");
    if (scheme == std::string_view::npos ||
        !(IEquals(target.substr(0, scheme), "http") || IEquals(target.substr(0, scheme), "https")))
        return target;
    std::string_view rest = target.substr(scheme + 3);
    std::size_t path = rest.find_first_of("/?");
    return path == std::string_view::npos ? "/" : rest.substr(path);
}

// The path is judged before the method, so a POST to an unknown path gets 404, not 405.
std::optional<Reply> Routes::Refusal(std::string_view method, std::string_view target) {
    Target split = SplitTarget(target);
    bool known = split.path == kListingPath || split.path == kReportPath ||
                 split.path == kHealthPath || split.path == kStatsPath;
    if (!known)
        return TextReply(404, "not found");
    if (method != "GET" && method != "HEAD") {
        Reply reply = TextReply(405, "only GET and HEAD are allowed");
        reply.headers.emplace_back("Allow", "GET, HEAD");
        return reply;
    }
    return std::nullopt;
}

// Each branch uses `respond` exactly once. The split views point into `target`, which need only
// live until this returns: a report that waits for its commit holds its own strings.
void Routes::Handle(std::string_view method, std::string_view target, const std::string& client,
                    Respond respond) {
    if (std::optional<Reply> refusal = Refusal(method, target)) {
        respond(std::move(*refusal));
        return;
    }
    Target split = SplitTarget(target);
    if (split.path == kListingPath)
        respond(ListingReply(split.query));
    else if (split.path == kReportPath)
        RecordReport(split.query, client, std::move(respond));
    else if (split.path == kStatsPath)
        respond(StatsReply());
    else if (std::string problem = committer_.Problem(); !problem.empty())
        respond(TextReply(503, "store: " + problem));
    else
        respond(TextReply(200, "ok"));
}

// ParseCount's 0 stands for everything unusable: empty, zero, signs, letters or too large. The
// reply holds a reference to the snapshot, so the entries it sends stay alive until it is written,
// whatever the listing does meanwhile.
Reply Routes::ListingReply(std::string_view query) {
    QueryResult parsed = ParseQuery(query, kMaxValueBytes);
    if (!parsed.error.empty())
        return TextReply(400, parsed.error);
    const std::string* count = parsed.query.Find("Nread");
    if (count == nullptr)
        return TextReply(400, "Nread is missing");
    std::size_t n = ParseCount(*count);
    if (n == 0)
        return TextReply(400, "Nread must be a whole number from 1 to 10000");
    Reply reply;
    reply.contentType = "text/plain; charset=windows-1252";
    reply.listing = listing_.Snapshot();
    reply.count = n;
    return reply;
}

// The limiter comes before any parsing, so a malformed report uses up a token as well. Every early
// return must answer first, or the client would wait for nothing.
void Routes::RecordReport(std::string_view query, const std::string& client, Respond respond) {
    if (!limiter_.Allow(RateKey(client))) {
        Reply reply = TextReply(429, "too many reports from this address; try again later");
        reply.headers.emplace_back("Retry-After", "1");
        respond(std::move(reply));
        return;
    }
    QueryResult parsed = ParseQuery(query, kMaxValueBytes);
    if (!parsed.error.empty()) {
        respond(TextReply(400, parsed.error));
        return;
    }
    const std::string* pod = parsed.query.Find("pod");
    if (pod == nullptr || pod->empty()) {
        respond(TextReply(400, "pod is missing"));
        return;
    }
    // The client sends both values as Windows-1252 bytes; a title may come
    // in UTF-8 from others.
    Report report;
    // Converted before the checks, so that they judge the same UTF-8 text that is stored.
    report.url = Windows1252ToUtf8(*pod);
    std::string problem = UrlProblem(report.url);
    if (problem.empty() && !allowPrivateFeeds_)
        problem = PrivateFeedProblem(report.url);
    if (!problem.empty()) {
        respond(TextReply(400, problem));
        return;
    }
    const std::string* title = parsed.query.Find("titrenom");
    // A missing title is no error: the report goes in with an empty one.
    report.title = title ? ListableTitle(ReportedTextToUtf8(*title)) : std::string();
    report.time = Now();
    // The callback owns `respond` and captures nothing else, neither this nor the request's views,
    // because it may run after RecordReport has returned.
    committer_.Submit(std::move(report), [respond = std::move(respond)](bool committed) {
        if (committed)
            respond(TextReply(200, "recorded"));
        else
            respond(TextReply(503, "the report could not be stored; try again later"));
    });
}

// Without counts_ only `listed` is filled in here. The values are all numbers, so the JSON can be
// joined by hand without escaping.
Reply Routes::StatsReply() {
    FeedCounts counts;
    if (counts_)
        counts = counts_();
    else
        counts.listed = listing_.Snapshot()->Size();
    Reply reply;
    reply.contentType = "application/json";
    reply.text =
        "{\"listed\": " + std::to_string(counts.listed) +
        ", \"waiting\": " + std::to_string(counts.waiting) +
        ", \"failing\": " + std::to_string(counts.failing) +
        ", \"oldest_unchecked_seconds\": " + std::to_string(counts.oldestUncheckedSeconds) + "}\n";
    return reply;
}

}  // namespace service
