#pragma once

#include "platform/Types.h"

// The WinInet error number for a libcurl result (a CURLcode, passed as int so
// that libcurl's header stays behind the layer); 12004 for one not listed.
DWORD MapCurlCode(int code);
