#pragma once

#include "platform/CString.h"

// Points the directory listing and the usage report at a test's own server.
// Defined beside ServiceBase() in directory/, whose header leaves it out so
// that application code cannot call it; DefaultServiceBase() restores it.
void SetServiceBaseForTesting(const CString& base);
