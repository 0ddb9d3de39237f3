/*
 * Turns an OPML file into reports ready to commit, all with the caller's time. A file that does
 * not parse or has no body ends the reading with an error, whereas an outline with an unlistable
 * URL is noted as refused and the rest go on.
 */
#include "service/OpmlImport.h"

#include <algorithm>

#include <pugixml.hpp>

#include "service/Listable.h"

namespace service {

OpmlFeeds ReadOpml(const std::string& path, std::int64_t time) {
    OpmlFeeds feeds;
    pugi::xml_document document;
    pugi::xml_parse_result parsed = document.load_file(path.c_str());
    if (!parsed) {
        feeds.error =
            path + ": " + parsed.description() + " at byte " + std::to_string(parsed.offset);
        return feeds;
    }
    pugi::xml_node body = document.child("opml").child("body");
    if (!body) {
        feeds.error = path + ": not an OPML file (no opml/body element)";
        return feeds;
    }
    for (pugi::xpath_node found : body.select_nodes(".//outline[@xmlUrl]")) {
        pugi::xml_node outline = found.node();
        std::string url = outline.attribute("xmlUrl").as_string();
        std::string problem = UrlProblem(url);
        if (!problem.empty()) {
            feeds.refused.push_back(url.substr(0, 200) + ": " + problem);
            continue;
        }
        // "text" stands in only when "title" is absent: an empty title="" is kept. With neither,
        // the report has an empty title.
        pugi::xml_attribute title = outline.attribute("title");
        if (!title)
            title = outline.attribute("text");
        feeds.reports.push_back({url, ListableTitle(title.as_string()), time});
    }
    std::reverse(feeds.reports.begin(), feeds.reports.end());
    return feeds;
}

}  // namespace service
