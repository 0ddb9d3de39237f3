#pragma once

#include "platform/CString.h"

// The two tags the feed scan looks for in one line read. Tag names are
// case-sensitive and only the first occurrence in a line counts.

// "<title>": true when the line holds the tag; `title` is its text up to the
// next "<" in the line, the content of a CDATA section that closes in the
// line, or empty when neither ends in it. Entities are decoded outside CDATA.
bool FindTitle(const CString& line, CString& title);

// "<enclosure" followed by white space, with a url attribute anywhere in
// that tag: true when found; `url` is the attribute's value, quoted with
// either quote and ended by the same one, entities decoded; empty when the
// value does not end in the line.
bool FindEnclosure(const CString& line, CString& url);

// The five predefined XML entities and numeric character references;
// anything else is left as it stands.
CString DecodeEntities(const CString& text);
