#pragma once

#include <vector>

#include "platform/CString.h"

// The feeds of `candidates` that `listed` does not hold, each once, in the
// candidates' order. Empty URLs and URLs with control characters (a line
// break would split the entry when the list is saved) are never added.
std::vector<CString> FeedsNotListed(const std::vector<CString>& listed,
                                    const std::vector<CString>& candidates);
