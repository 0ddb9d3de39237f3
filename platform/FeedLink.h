#pragma once

#include <string_view>

#include "platform/CString.h"

// Subscribe links, as browsers hand them to a podcast program: "feed:",
// "itpc:", "pcast:" and "podcast:" in any case, either wrapping a web URL
// ("feed:https://host/x") or standing in for http ("itpc://host/x").

// Whether `text` is http:// or https://, in any case, and more after it.
bool IsWebUrl(std::u16string_view text);

// The http or https URL a subscribe link stands for; any other text as it is.
CString FeedUrlOfLink(const CString& text);

// Whether a command-line argument names a feed: an http or https URL, or a
// subscribe link for one. Bytes are taken as UTF-8.
bool IsFeedUrlArgument(std::string_view argument);
