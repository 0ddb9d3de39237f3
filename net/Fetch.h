#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/CString.h"

class CDialog;

// The one fetch: GET one URL and write the body, byte for byte, into one
// file, showing a running byte count in the owning dialog's status line.
// The variants differ only in the values below.

enum class ErrorSink { StatusLine, MessageBox };

struct FetchRequest {
    const char* accept;          // the one media range of Accept
    const char* progressPrefix;  // progress reads prefix + total + " bytes"
    ErrorSink openError;         // "Failed to open WinInet"
    ErrorSink connectError;      // "InternetConnect failed: %lu"
    ErrorSink requestError;      // "HttpOpenRequest failed: %lu"
    ErrorSink sendError;         // "HttpSendRequest failed: %lu", "HTTP error %lu"
    ErrorSink fileError;         // the output file cannot be created or written
    ErrorSink brokeOffError;     // "Download broke off after %lu bytes"
};

constexpr FetchRequest kDirectoryFetch{
    .accept = "text/*",
    .progressPrefix = "Downloaded ",
    .openError = ErrorSink::MessageBox,
    .connectError = ErrorSink::MessageBox,
    .requestError = ErrorSink::MessageBox,
    .sendError = ErrorSink::MessageBox,
    .fileError = ErrorSink::MessageBox,
    .brokeOffError = ErrorSink::MessageBox,
};
constexpr FetchRequest kCappedFetch{
    .accept = "text/*",
    .progressPrefix = "Downloaded ",
    .openError = ErrorSink::StatusLine,
    .connectError = ErrorSink::StatusLine,
    .requestError = ErrorSink::StatusLine,
    .sendError = ErrorSink::MessageBox,
    .fileError = ErrorSink::StatusLine,
    .brokeOffError = ErrorSink::StatusLine,
};
// The episode worker reports a file it cannot write in its own status text.
constexpr FetchRequest kEpisodeFetch{
    .accept = "*/*",
    .progressPrefix = "read ",
    .openError = ErrorSink::MessageBox,
    .connectError = ErrorSink::MessageBox,
    .requestError = ErrorSink::MessageBox,
    .sendError = ErrorSink::MessageBox,
    .fileError = ErrorSink::StatusLine,
    .brokeOffError = ErrorSink::StatusLine,
};

// How a fetch ended.
enum class FetchEnd {
    NoUrl,   // empty URL: nothing opened, written or shown
    Failed,  // a step before the file failed; the file is untouched
    NoFile,  // the output file could not be created; it is untouched
    // The file then holds what arrived:
    Complete,  // the whole body
    Capped,    // the blocks up to the size cap
    Stopped,   // the blocks before the STOP flag was seen
    // The file keeps its old content; what arrived is kept only when there
    // was none:
    BrokeOff,     // a read failed midway (reset, short body, stall)
    WriteFailed,  // the disk could not take a block (full disk)
};

struct FetchResult {
    FetchEnd end = FetchEnd::NoUrl;
    std::uint64_t total = 0;  // bytes taken; after WriteFailed, those the file holds
};

// What one call brings besides the URL and the path.
struct FetchOptions {
    // The cap in bytes; none for the whole body.
    std::optional<std::uint64_t> cap;
    // Looked at after each read, before the block is written.
    const std::atomic<int>* stop = nullptr;
    // Runs after the request has been sent, before the file is created.
    std::function<void()> afterSend;
};

FetchResult Fetch(CDialog& owner, const FetchRequest& request, CString url, const std::string& path,
                  const FetchOptions& options);

// The Max Size field's text as a cap: its leading decimal digits (after
// white space) in KB, times 1024; 0 when there are none.
std::uint64_t CapFromMaxSize(const CString& text);

// The directory dialog's fetch: no cap, every error in a message box.
void FetchDirectory(CDialog& owner, CString url, const std::string& path);
