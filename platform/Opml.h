#pragma once

#include <string>
#include <vector>

#include "platform/CString.h"

// OPML, the subscription list podcast programs exchange. Paths are host
// paths (as given on the command line), not device paths. Any thread.

struct COpmlFeed {
    CString url;   // the outline's xmlUrl
    CString text;  // its label: text, else title; may be empty
};

// Every outline that names a feed, in document order, those nested in
// folders included; outlines without an xmlUrl (folders, links) are left out.
// False when the file cannot be read, is not well-formed XML or is not OPML
// (no <opml> root with a <body>); `error` then says why in one line, with
// the line and column where the XML breaks, and `feeds` is left as it was.
bool ReadOpmlFile(const std::string& path, std::vector<COpmlFeed>& feeds, std::string& error);

// Writes an OPML 2.0 document listing `feeds`, replacing the file whole or
// not at all. False, with `error`, when it cannot be written.
bool WriteOpmlFile(const std::string& path, const std::vector<COpmlFeed>& feeds,
                   std::string& error);
