#pragma once

#include "platform/CString.h"

// Scheme and host of the directory service, shared by the directory listing
// and the usage report: the build's QUILLON_SERVICE_BASE unless the
// environment variable of that name says otherwise. Read once, at start.
const CString& ServiceBase();
// Start-up and tests set it; the default comes from the build and the
// environment.
void SetServiceBase(const CString& base);
CString DefaultServiceBase();
