#pragma once

#include <string>
#include <string_view>

namespace service {

// What a fetched body says about the feed.
struct FeedReading {
    // An RSS, RDF or Atom document (by its root element) with at least one
    // enclosure of an audio or video type or file ending.
    bool podcast = false;
    std::string problem;     // why it is not, one line
    std::string title;       // as the client's scan reads it, listable UTF-8
    std::string newFeedUrl;  // <itunes:new-feed-url>, trimmed; may be empty
};

// Reads `body`, which may be cut short (a body past the size cap is read
// on what arrived).
FeedReading ReadFeed(std::string_view body);

// The feed's title as the client's scan finds it: the first line read (up
// to a line feed, at most 499 bytes) that holds "<title>", its text up to
// the next "<" with entities decoded, or a CDATA section that closes in the
// line; widened by the encoding the XML declaration names (UTF-8 unless it
// names Windows-1252 or Latin-1). UTF-8, not yet made listable.
std::string ScanTitle(std::string_view body);

}  // namespace service
