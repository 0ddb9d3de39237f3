#pragma once

#include <string>
#include <vector>

#include "service/Report.h"

namespace service {

struct OpmlFeeds {
    // In the order to commit them: the file's first feed last, so that the
    // listing shows the feeds in the file's order.
    std::vector<Report> reports;
    // One line for each outline that names a feed the listing cannot carry.
    std::vector<std::string> refused;
    std::string error;  // the file cannot be read as OPML
};

// Every outline with an xmlUrl, at any depth, becomes a report: the URL as
// it stands, the title from "title", else "text", made listable.
OpmlFeeds ReadOpml(const std::string& path, std::int64_t time);

}  // namespace service
