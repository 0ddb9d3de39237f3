#pragma once

// Written on the first run: the maximum size in KB, then three feeds.
namespace default_feeds {
constexpr const char* kMaxSize = "300";
// A public radio broadcaster.
constexpr const char* kRadio = "https://feeds.npr.org/510289/podcast.xml";
// A children's charity.
constexpr const char* kCharity = "https://feeds.acast.com/public/shows/nspcc-learning-podcast";
// A newspaper.
constexpr const char* kNewspaper =
    "https://www.theguardian.com/news/series/todayinfocus/podcast.xml";
}  // namespace default_feeds
