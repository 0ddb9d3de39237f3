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
// folders included; outlines without an xmlUrl (folders), with control
// characters in it, and those of type
// source, link or include (other lists, pages) are left out.
// Exporters write lists that are not well-formed (a raw '&', quotes inside a
// quoted attribute): such a file that still holds <opml> is read leniently,
// outline by outline, and the call succeeds with `*wellFormed` false and
// `error` saying where the XML breaks. False when the file cannot be read,
// is not OPML (no <opml> root with a <body>), or is not well-formed and
// yields no feed; `error` then says why in one line, with the line and
// column where the XML breaks, and `feeds` is left as it was.
bool ReadOpmlFile(const std::string& path, std::vector<COpmlFeed>& feeds, std::string& error,
                  bool* wellFormed = nullptr);

// Writes an OPML 2.0 document listing `feeds`, replacing the file whole or
// not at all. False, with `error`, when it cannot be written.
bool WriteOpmlFile(const std::string& path, const std::vector<COpmlFeed>& feeds,
                   std::string& error);
