#pragma once

#include <optional>
#include <string>

#include "net/Fetch.h"
#include "platform/CString.h"

// What continuing an episode that ended short needs, kept beside its file
// until the file is whole.

// The record for `episodePath` when it was made for `url`: the next fetch
// of that file then asks for the rest.
std::optional<FetchResume> ResumeFor(const std::string& episodePath, const CString& url);

// Records or drops the file's state after a fetch of `url` into it: kept
// when the file holds a short copy and the server named a validator that a
// range request may carry; dropped once the file is whole or holds bytes
// the record cannot vouch for. A fetch that never reached the file leaves
// it as it was.
void RememberForResume(const std::string& episodePath, const CString& url,
                       const std::optional<FetchResume>& asked, const FetchResult& result);
