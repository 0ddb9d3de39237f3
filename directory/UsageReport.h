#pragma once

#include "platform/CString.h"

// A value's Windows-1252 bytes: letters, digits and - . _ ~ : / as they
// are, every other byte as %XX in upper-case hex.
CString EncodeReportValue(const CString& value);

// The URL without a user name or password before its host.
CString WithoutUserInfo(const CString& url);

// The report's address for a feed and its title.
CString UsageReportAddress(const CString& base, const CString& feedUrl, const CString& title);
