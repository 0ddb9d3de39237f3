/*
 * Decides which feeds the listing shows, by fetching each feed and judging what comes back. Load,
 * Reported and the Look thread queue URLs; the Work threads take them one job per host at a time,
 * claim them in the store, fetch, save the outcome and apply it to the listing. Look also applies
 * rows that the store says have changed. mutex_ guards the known feeds and the queues, storeMutex_
 * the store; the two are never held together, and neither is held during a fetch. Methods ending
 * in Locked need mutex_ held by the caller, while Apply and NextCheck take it themselves.
 */
#include "service/Verifier.h"

#include <cstdio>

#include "service/FeedCheck.h"
#include "service/FeedFetch.h"
#include "service/Listable.h"
#include "service/Listing.h"
#include "service/PublicAddress.h"
#include "service/RequestLog.h"
#include "service/Store.h"

namespace service {
namespace {

// Due rechecks taken per look: the rest wait for the next one, so a day's
// checks of many feeds never arrive at once.
constexpr std::size_t kDuePerLook = 64;

std::int64_t Ms(std::chrono::milliseconds d) {
    return d.count();
}

// Text from a feed's server, made safe for a one-line log.
std::string Printable(std::string text) {
    for (char& c : text) {
        // The cast keeps UTF-8 bytes from 0x80 up, which are negative where char is signed and
        // would otherwise be replaced too.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return text;
}

}  // namespace

Verifier::Verifier(CheckStore& store, Listing& listing, VerifierSettings settings)
    : store_(store), listing_(listing), settings_(std::move(settings)) {}

Verifier::~Verifier() {
    // The threads use this object's members, and destroying a std::thread that is still joinable
    // ends the process.
    Stop();
}

std::int64_t Verifier::Now() const {
    if (settings_.clock)
        return settings_.clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void Verifier::Load() {
    std::vector<FeedCheck> checks;
    std::vector<FeedState> unchecked;
    {
        std::lock_guard store(storeMutex_);
        checks = store_.Checks();
        unchecked = store_.Unchecked(1000000);
    }
    // Apply locks mutex_ itself, so this loop has to finish before the lock below is taken.
    for (const FeedCheck& check : checks)
        Apply(check);
    std::lock_guard lock(mutex_);
    std::int64_t now = Now();
    for (const FeedState& feed : unchecked) {
        Known& known = known_[feed.url];
        known.order = std::max(known.order, feed.order);
        if (known.firstSeen == 0)
            known.firstSeen = now;
        QueueLocked(feed.url, ClaimFor::kReport, 0);
    }
}

void Verifier::Start() {
    // At least one fetcher runs even when maxFetches is 0.
    for (unsigned i = 0; i < std::max(settings_.maxFetches, 1u); ++i)
        threads_.emplace_back([this] { Work(); });
    threads_.emplace_back([this] { Look(); });
}

void Verifier::Stop() {
    {
        // Set under the mutex, so a thread that has just tested stopping_ is either already
        // waiting or will see it; the notification cannot fall between the two.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Each fetch holds a pointer to this flag, so it is set before the joins, which would
    // otherwise wait out running fetches.
    stopFetches_ = true;
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
    threads_.clear();
}

void Verifier::QueueLocked(const std::string& url, ClaimFor why, std::int64_t notBefore) {
    Known& known = known_[url];
    // One waiting job per URL, deferred ones included: the first one's reason and time stand. Work
    // clears the flag when it takes the job, so a URL can be queued again while its check runs.
    if (known.queued)
        return;
    known.queued = true;
    Job job{url, why, notBefore, UrlHost(url), ++queued_};
    if (notBefore > Now()) {
        // Looked at again at each look.
        deferred_.emplace(notBefore, std::move(job));
        return;
    }
    DueLocked(std::move(job));
    wake_.notify_one();
}

void Verifier::DueLocked(Job job) {
    HostJobs& host = hosts_[job.host];
    // A host is in readyHosts_ once, under the number of its front job, and only while it has due
    // jobs and none running. So the test comes before the push. With jobs 1 and 2 for host A and 3
    // for host B, the entries are 1 for A and 3 for B; job 2 waits until job 1 ends and A is
    // entered again under 2.
    if (host.due.empty() && !host.busy)
        readyHosts_.emplace(job.queuedAs, job.host);
    host.due.push_back(std::move(job));
}

void Verifier::PromoteLocked(std::int64_t now) {
    bool promoted = false;
    // Stops at the first job whose time has not come, which relies on deferred_ being ordered by
    // time.
    while (!deferred_.empty() && deferred_.begin()->first <= now) {
        auto first = deferred_.begin();
        Job job = std::move(first->second);
        deferred_.erase(first);
        DueLocked(std::move(job));
        promoted = true;
    }
    if (promoted)
        wake_.notify_all();  // one job for each free fetcher
}

void Verifier::Reported(std::span<const FeedState> states) {
    std::lock_guard lock(mutex_);
    std::int64_t now = Now();
    std::int64_t freshAfter = now - Ms(settings_.fresh);
    for (const FeedState& state : states) {
        Known& known = known_[state.url];
        known.order = std::max(known.order, state.order);
        if (known.firstSeen == 0)
            known.firstSeen = now;
        // With fresh at 60 minutes, a feed checked 59 minutes ago is left alone and one checked
        // exactly 60 minutes ago is queued.
        if (!known.queued && (known.checkedAt == 0 || known.checkedAt <= freshAfter))
            QueueLocked(state.url, ClaimFor::kReport, 0);
    }
}

void Verifier::Work() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        PromoteLocked(Now());
        if (readyHosts_.empty()) {
            // Deferred jobs are looked at again at each look.
            wake_.wait_for(lock, settings_.look);
            continue;
        }
        auto first = readyHosts_.begin();
        HostJobs& host = hosts_[first->second];
        readyHosts_.erase(first);
        Job taken = std::move(host.due.front());
        host.due.pop_front();
        // Set before the lock is released: it keeps DueLocked from offering the host to another
        // fetcher, and so keeps this entry from being erased while the reference to it is in use.
        host.busy = true;
        known_[taken.url].queued = false;
        lock.unlock();
        try {
            // An exception ends this job only. Let out of the thread it would end the process, so
            // it is logged and the host is released below as after a normal check.
            Check(taken);
        } catch (const std::exception& e) {
            ErrorLog().Write("check: " + taken.url + ": " + e.what() + "\n");
        }
        lock.lock();
        // The map's elements stay where they are while it changes.
        host.busy = false;
        if (host.due.empty()) {
            hosts_.erase(taken.host);
        } else {
            // Another job of that host is waiting.
            readyHosts_.emplace(host.due.front().queuedAs, taken.host);
            wake_.notify_one();
        }
    }
}

void Verifier::Look() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // The store is read and Apply is called without mutex_, so reports and fetchers are not
        // held up by the store.
        lock.unlock();
        try {
            std::vector<FeedCheck> changed;
            std::vector<std::string> due;
            {
                std::lock_guard store(storeMutex_);
                changed = store_.Changed();
                due = store_.Due(Now(), kDuePerLook);
            }
            for (const FeedCheck& check : changed) {
                // A row with no finished check has no outcome yet; applying it would unlist the
                // feed.
                if (check.checkedAt > 0)
                    Apply(check);
            }
            lock.lock();
            for (const std::string& url : due)
                QueueLocked(url, ClaimFor::kBackground, 0);
            lock.unlock();
        } catch (const std::exception& e) {
            ErrorLog().Write(std::string("check: cannot read the checks: ") + e.what() + "\n");
        }
        lock.lock();
        wake_.notify_all();  // deferred jobs may be due now
        // The predicate ignores the wake-ups meant for fetchers, so new jobs do not make this
        // thread read the store early; only stopping does.
        wake_.wait_for(lock, settings_.look, [this] { return stopping_; });
    }
}

std::int64_t Verifier::NextCheck(std::int64_t now) {
    std::int64_t jitter = 0;
    // A spread of zero would make the remainder below a division by zero. With recheck at 24 hours
    // and spread at 1 hour, the next check falls from 24 hours to just under 25 hours after now.
    // The lock is for random_, which the fetch threads share.
    if (settings_.spread.count() > 0) {
        std::lock_guard lock(mutex_);
        jitter =
            static_cast<std::int64_t>(random_() % static_cast<std::uint64_t>(Ms(settings_.spread)));
    }
    return now + Ms(settings_.recheck) + jitter;
}

void Verifier::Check(const Job& job) {
    std::int64_t now = Now();
    Claim claim;
    {
        std::lock_guard store(storeMutex_);
        claim = store_.TakeClaim(job.url, job.why, now, now - Ms(settings_.fresh),
                                 now + Ms(settings_.claimFor));
    }
    if (!claim.claimed) {
        // Checked already, or another instance holds it: its outcome
        // arrives through Changed(); should that instance fail, the claim
        // runs out and the URL is tried again.
        bool done = claim.check && claim.check->checkedAt > now - Ms(settings_.fresh);
        if (claim.check && claim.check->checkedAt > 0)
            Apply(*claim.check);
        // Only a job from a report is put off until the claim has run out: with claimFor at 2
        // minutes it comes due 2 minutes after now. A background job is dropped here.
        if (!done && job.why == ClaimFor::kReport) {
            std::lock_guard lock(mutex_);
            QueueLocked(job.url, job.why, now + Ms(settings_.claimFor));
        }
        return;
    }
    // Without a stored row the check starts from a blank one, which is why the URL and first
    // sighting are filled in.
    FeedCheck before = claim.check.value_or(FeedCheck{});
    before.url = job.url;
    if (before.firstSeen == 0)
        before.firstSeen = now;
    FeedCheck after = Outcome(before, now);
    // A fetch cut short by stopping says nothing of the feed; the claim
    // runs out and the next start checks it again.
    if (stopFetches_)
        return;
    {
        std::lock_guard store(storeMutex_);
        // Saved before it is applied: if the store throws, the listing stays as it was and Work
        // logs the error.
        store_.Save(after);
    }
    Apply(after);
}

FeedCheck Verifier::Outcome(const FeedCheck& before, std::int64_t now) {
    auto fetch = [&](const std::string& url, bool conditional) {
        FetchRequest request;
        request.url = url;
        if (conditional) {
            request.etag = before.etag;
            request.lastModified = before.lastModified;
        }
        request.userAgent = settings_.userAgent;
        request.allowPrivate = settings_.allowPrivate;
        request.timeout = settings_.fetchTimeout;
        request.maxBody = settings_.maxBody;
        request.resolve = settings_.resolve;
        request.publicAddress = settings_.publicAddress;
        request.stop = &stopFetches_;
        return FetchFeed(request);
    };
    // Where a feed may be listed: a URL the service would take in a report.
    auto listable = [&](const std::string& url) {
        return UrlProblem(url).empty() &&
               (settings_.allowPrivate || PrivateFeedProblem(url).empty());
    };

    // Starting from the old row means a failed check keeps the listed URL, title and validators of
    // the last good one.
    FeedCheck after = before;
    after.checkedAt = now;
    bool passed = false;
    std::string why;
    // Validators are sent only for a feed that has passed before, since a 304 carries no body to
    // judge.
    FetchResult fetched = fetch(before.url, before.everListed);
    if (fetched.outcome == FetchResult::Outcome::kNotModified && before.everListed &&
        !before.listedUrl.empty()) {
        passed = true;  // as good as at the last check, and listed as then
    } else if (fetched.outcome == FetchResult::Outcome::kBody) {
        FeedReading reading = ReadFeed(fetched.body);
        if (reading.podcast) {
            passed = true;
            std::string listedUrl = fetched.permanent ? fetched.finalUrl : before.url;
            // A feed that names its new home is listed there, once that is
            // a podcast feed too.
            if (!reading.newFeedUrl.empty() && reading.newFeedUrl != listedUrl &&
                listable(reading.newFeedUrl)) {
                // Unconditional, as the validators belong to the old URL. One step only: a further
                // new address named by the feed found there is not followed.
                FetchResult moved = fetch(reading.newFeedUrl, false);
                if (moved.outcome == FetchResult::Outcome::kBody) {
                    FeedReading there = ReadFeed(moved.body);
                    if (there.podcast) {
                        listedUrl = moved.permanent ? moved.finalUrl : reading.newFeedUrl;
                        reading = std::move(there);
                    }
                }
            }
            // A redirect can end at an address that may not be listed; the feed then stays under
            // its own URL.
            if (!listable(listedUrl))
                listedUrl = before.url;
            after.listedUrl = listedUrl;
            after.title = reading.title.empty() ? ListableTitle(UrlHost(listedUrl)) : reading.title;
            // Taken from the first fetch even if the feed moved, because the next conditional
            // request goes to before.url again.
            after.etag = fetched.etag;
            after.lastModified = fetched.lastModified;
        } else {
            why = reading.problem;
        }
    } else if (fetched.outcome == FetchResult::Outcome::kNotModified) {
        why = "304 Not Modified to an unconditional request";
    } else {
        why = fetched.error;
    }

    if (passed) {
        after.listed = true;
        after.everListed = true;
        after.failures = 0;
    } else {
        after.failures = before.failures + 1;
        // With failuresToLeave at 3, a listed feed stays through failures 1 and 2 and leaves at
        // the third; a pass in between resets the count. A feed that never passed is unlisted at
        // its first failure.
        if (after.failures >= settings_.failuresToLeave || !before.everListed)
            after.listed = false;
    }
    // A feed that has never passed gets no recheck time; a later report can queue it again once
    // its last check is no longer fresh.
    after.nextCheck = after.everListed ? NextCheck(now) : 0;
    if (passed)
        ErrorLog().Write("check: " + before.url + ": listed as " + after.listedUrl + "\n");
    else
        ErrorLog().Write("check: " + before.url + ": failed (" + Printable(why) + "), " +
                         std::to_string(after.failures) + " in a row" +
                         (after.listed ? "" : ", not listed") + "\n");
    return after;
}

void Verifier::Apply(const FeedCheck& check) {
    std::int64_t order;
    {
        std::lock_guard lock(mutex_);
        Known& known = known_[check.url];
        // Another instance's row read before this instance's newer check.
        if (check.checkedAt < known.checkedAt)
            return;
        known.checkedAt = check.checkedAt;
        known.failures = check.failures;
        known.listed = check.listed;
        if (known.firstSeen == 0)
            known.firstSeen = check.firstSeen;
        known.order = std::max(known.order, check.order);
        // Copied out so that the listing can be called after mutex_ is released.
        order = known.order;
    }
    if (check.listed) {
        CheckedFeed feed{check.url, check.listedUrl, check.title, order};
        listing_.List(std::span(&feed, 1));
    } else {
        listing_.Unlist(std::span(&check.url, 1));
    }
}

FeedCounts Verifier::Counts() {
    std::lock_guard lock(mutex_);
    FeedCounts counts;
    std::int64_t now = Now();
    // Starting at now gives an age of zero when nothing waits. The division drops fractions:
    // 90,500 ms counts as 90 seconds.
    std::int64_t oldest = now;
    for (const auto& [url, known] : known_) {
        if (known.listed)
            ++counts.listed;
        if (known.checkedAt == 0) {
            ++counts.waiting;
            oldest = std::min(oldest, known.firstSeen);
        } else if (known.failures > 0) {
            // Waiting and failing exclude each other, but a feed can be both listed and failing
            // while its failures are below the limit.
            ++counts.failing;
        }
    }
    counts.oldestUncheckedSeconds = (now - oldest) / 1000;
    return counts;
}

}  // namespace service
