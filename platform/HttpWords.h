#pragma once

#include "platform/CString.h"
#include "platform/Types.h"

// What a fetch's failure means, for a person: the line an error box shows
// under the error's own text. Any thread.

// The meaning of one of the HTTP client's error numbers (see Http.h);
// "The transfer failed (error N)." for a number it does not give.
CString HttpErrorWords(DWORD error);

// A status code with its reason phrase, as RFC 9110 names it: "404 Not
// Found"; the code alone for one it does not name.
CString HttpStatusWords(DWORD status);
