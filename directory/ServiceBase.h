#pragma once

#include "platform/CString.h"

// Scheme and host of the directory service, shared by the directory listing
// and the usage report: the build's QUILLON_SERVICE_BASE unless the
// environment variable of that name says otherwise. Read once, on first use.
// Tests point it elsewhere (tests/support/ServiceBaseForTesting.h).
const CString& ServiceBase();
CString DefaultServiceBase();
