#pragma once

#include "platform/CString.h"

// Everything the client sends the directory service: the listing request and
// the usage report, both under the service base.

// The listing of the last `count` podcasts; 10000 stands for all of them.
CString DirectoryRequestAddress(const CString& base, unsigned long count);

// A value's Windows-1252 bytes: letters, digits and - . _ ~ : / as they
// are, every other byte as %XX in upper-case hex.
CString EncodeReportValue(const CString& value);

// The URL as the fetch splits it (scheme, host, port when not the scheme's
// own, path and query) without the user name and password. Text the fetch
// cannot split loses everything up to its last '@'.
CString WithoutUserInfo(const CString& url);

// The report's address for a feed and its title.
CString UsageReportAddress(const CString& base, const CString& feedUrl, const CString& title);
