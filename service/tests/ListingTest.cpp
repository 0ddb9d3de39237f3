#include <gtest/gtest.h>

#include "service/Listing.h"

namespace {

using service::FeedState;
using service::Listing;

TEST(Listing, IsTwoLinesPerFeedNewestFirstThenEnd) {
    Listing listing;
    EXPECT_EQ(listing.Snapshot()->Body(10), "END");
    const FeedState states[] = {
        {"http://a.test/", "A", 1},
        {"http://b.test/", "", 2},
        {"http://c.test/", "C", 3},
    };
    listing.Apply(states);
    auto snapshot = listing.Snapshot();
    EXPECT_EQ(snapshot->Body(10), "C\nhttp://c.test/\n\nhttp://b.test/\nA\nhttp://a.test/\nEND");
    EXPECT_EQ(snapshot->Body(2), "C\nhttp://c.test/\n\nhttp://b.test/\nEND");
    EXPECT_EQ(snapshot->Body(1), "C\nhttp://c.test/\nEND");
    EXPECT_EQ(snapshot->Size(), 3u);
}

TEST(Listing, ANewerReportMovesItsFeedToTheTopAndAnOlderOneIsIgnored) {
    Listing listing;
    const FeedState first[] = {{"http://a.test/", "A", 1}, {"http://b.test/", "B", 2}};
    listing.Apply(first);
    const FeedState again[] = {{"http://a.test/", "A2", 3}, {"http://b.test/", "stale", 1}};
    listing.Apply(again);
    EXPECT_EQ(listing.Snapshot()->Body(10), "A2\nhttp://a.test/\nB\nhttp://b.test/\nEND");
    // Another instance's changes may arrive late and out of order.
    const FeedState late[] = {{"http://c.test/", "C", 5}, {"http://a.test/", "A-late", 2}};
    listing.Apply(late);
    EXPECT_EQ(listing.Snapshot()->Body(10),
              "C\nhttp://c.test/\nA2\nhttp://a.test/\nB\nhttp://b.test/\nEND");
}

TEST(Listing, ServesWindows1252WithQuestionMarksForTheRest) {
    Listing listing;
    const FeedState states[] = {
        {"http://f.test/caf\u00E9", "Caf\u00E9 \u20AC \u4E2D\U0001F600", 1}};
    listing.Apply(states);
    EXPECT_EQ(listing.Snapshot()->Body(1), "Caf\xE9 \x80 ??\nhttp://f.test/caf\xE9\nEND");
}

TEST(Listing, KeepsTheTenThousandNewestAndReplaceStartsOver) {
    Listing listing;
    std::vector<FeedState> states;
    for (int i = 1; i <= 10005; ++i)
        states.push_back({"http://f.test/" + std::to_string(i), "T" + std::to_string(i), i});
    listing.Apply(states);
    auto snapshot = listing.Snapshot();
    ASSERT_EQ(snapshot->Size(), Listing::kMaxEntries);
    std::string all = snapshot->Body(10000);
    EXPECT_EQ(all.substr(0, 26), "T10005\nhttp://f.test/10005");
    EXPECT_EQ(all.substr(all.size() - 22), "T6\nhttp://f.test/6\nEND");
    // A feed that fell off comes back with a newer report, not an older one.
    const FeedState old[] = {{"http://f.test/1", "T1", 1}};
    listing.Apply(old);
    EXPECT_EQ(listing.Snapshot()->Body(10000), all);
    const FeedState fresh[] = {{"http://f.test/1", "T1", 20000}};
    listing.Apply(fresh);
    EXPECT_EQ(listing.Snapshot()->Body(1), "T1\nhttp://f.test/1\nEND");

    const FeedState only[] = {{"http://z.test/", "Z", 7}};
    listing.Replace(only);
    EXPECT_EQ(listing.Snapshot()->Body(10000), "Z\nhttp://z.test/\nEND");
}

TEST(Listing, ASnapshotStaysAsItWasWhileTheListingChanges) {
    Listing listing;
    const FeedState a[] = {{"http://a.test/", "A", 1}};
    listing.Apply(a);
    auto before = listing.Snapshot();
    EXPECT_EQ(listing.Snapshot(), before);  // unchanged: the same bytes, not a copy
    const FeedState b[] = {{"http://b.test/", "B", 2}};
    listing.Apply(b);
    EXPECT_EQ(before->Body(10), "A\nhttp://a.test/\nEND");
    EXPECT_EQ(listing.Snapshot()->Body(10), "B\nhttp://b.test/\nA\nhttp://a.test/\nEND");
}

}  // namespace

namespace {

using service::CheckedFeed;

TEST(CheckedListing, ShowsOnlyListedFeedsUnderTheirCheckedNamesAndMovedOnesOnce) {
    Listing listing(true);
    std::vector<std::string> seen;
    listing.SetObserver([&](std::span<const FeedState> states) {
        for (const FeedState& state : states)
            seen.push_back(state.url);
    });
    const FeedState reports[] = {
        {"http://a.test/", "Reported A", 1},
        {"http://old.test/", "Old", 2},
        {"http://b.test/", "Reported B", 3},
    };
    listing.Apply(reports);
    EXPECT_EQ(listing.Snapshot()->Body(10), "END");
    EXPECT_EQ(seen,
              (std::vector<std::string>{"http://a.test/", "http://old.test/", "http://b.test/"}));

    const CheckedFeed checked[] = {
        {"http://a.test/", "http://a.test/", "A's own", 1},
        {"http://old.test/", "http://b.test/", "B's own", 2},
        {"http://b.test/", "http://b.test/", "B's own", 3},
    };
    listing.List(checked);
    EXPECT_EQ(listing.Snapshot()->Body(10),
              "B's own\nhttp://b.test/\nA's own\nhttp://a.test/\nEND");
    EXPECT_EQ(listing.Snapshot()->Size(), 2u);

    // A report of the old URL brings the new one up.
    const FeedState again[] = {{"http://old.test/", "Old", 4}, {"http://a.test/", "", 5}};
    listing.Apply(std::span(again, 1));
    EXPECT_EQ(listing.Snapshot()->Body(10),
              "B's own\nhttp://b.test/\nA's own\nhttp://a.test/\nEND");
    listing.Apply(std::span(again + 1, 1));
    EXPECT_EQ(listing.Snapshot()->Body(10),
              "A's own\nhttp://a.test/\nB's own\nhttp://b.test/\nEND");

    // Unlisting the direct URL leaves the moved one showing it.
    const std::string gone[] = {"http://b.test/"};
    listing.Unlist(gone);
    EXPECT_EQ(listing.Snapshot()->Body(10),
              "A's own\nhttp://a.test/\nB's own\nhttp://b.test/\nEND");
    const std::string both[] = {"http://old.test/", "http://a.test/"};
    listing.Unlist(both);
    EXPECT_EQ(listing.Snapshot()->Body(10), "END");
}

}  // namespace
