#pragma once

#include "platform/CString.h"

// An enclosure's url attribute as the download fetches it: white space
// around it removed, and a relative reference resolved against `base`, the
// URL the feed came from (RFC 3986, section 5.2). Percent-encoding stays as
// written; an absolute URL, or any URL when `base` is no absolute URL, comes
// back only trimmed.
CString EnclosureUrl(const CString& attribute, const CString& base);

// RFC 3986's reference resolution of `reference` against the absolute URL
// `base`.
CString ResolveReference(const CString& base, const CString& reference);
