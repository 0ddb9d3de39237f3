#pragma once

#include <curl/curl.h>

#include "platform/Types.h"

// The WinInet error number for a libcurl result; 12004 for one not listed.
DWORD MapCurlCode(CURLcode code);
