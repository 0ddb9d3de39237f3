#pragma once

#include "platform/CString.h"

// Scheme and host of the directory service, shared by the directory listing
// and the usage report: the build's QUILLON_SERVICE_BASE unless the
// environment variable of that name says otherwise. Read once, on first use.
const CString& ServiceBase();
// Tests point it at their own server.
void SetServiceBaseForTesting(const CString& base);
CString DefaultServiceBase();
