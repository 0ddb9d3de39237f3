#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/CString.h"
#include "platform/Http.h"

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
    Complete,  // the whole body (after a resume: the file was whole already
               // when the server answered 416 with the record's length)
    Capped,    // the blocks up to the size cap
    Stopped,   // the blocks before the STOP flag was seen
    // The file keeps its old content; what arrived is kept only when there
    // was none:
    BrokeOff,     // a read failed midway (reset, short body, stall)
    WriteFailed,  // the disk could not take a block (full disk)
    // A 304 to a request that allowed it: the file is untouched.
    NotModified,
};

struct FetchResult {
    FetchEnd end = FetchEnd::NoUrl;
    // Bytes the file holds of the resource: after a resume, the bytes it had
    // before count too. After WriteFailed, those the file holds.
    std::uint64_t total = 0;
    // Whether the output file now holds this transfer's bytes (replaced by
    // them, or continued with them).
    bool wrote = false;
    // The answer that was read, once a request was sent.
    DWORD status = 0;
    HTTP_REDIRECTS redirects;
    CString etag;
    CString lastModified;
    // The resource's whole length when the answer said it.
    std::optional<std::uint64_t> length;
    // Where the file was continued from; 0 when it was not.
    std::uint64_t resumedAt = 0;
};

// What continuing a short file needs: its length, the resource's total as
// the server gave it, and the validator the bytes came with (an ETag or a
// Last-Modified date).
struct FetchResume {
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> total;
    CString validator;
};

// What one call brings besides the URL and the path.
struct FetchOptions {
    // The cap in bytes; none for the whole body.
    std::optional<std::uint64_t> cap;
    // Looked at after each read, before the block is written.
    const std::atomic<int>* stop = nullptr;
    // Runs after the request has been sent, before the file is created.
    std::function<void()> afterSend;
    // More request header lines, each ended by CR LF.
    std::string headers;
    // A 304 ends the fetch as NotModified rather than as an HTTP error.
    bool notModified = false;
    // Asks for the rest of the output file (Range with If-Range). Only a 206
    // that starts at the offset and agrees on the total continues the file;
    // a 200 replaces it like any download; a 416 naming the offset as the
    // total means it is whole. Any other range answer, or a file that is not
    // `offset` long, starts over without a range.
    std::optional<FetchResume> resume;
};

FetchResult Fetch(CDialog& owner, const FetchRequest& request, CString url, const std::string& path,
                  const FetchOptions& options);

// The Max Size field's text as a cap: its leading decimal digits (after
// white space) in KB, times 1024; 0 when there are none.
std::uint64_t CapFromMaxSize(const CString& text);

// The directory dialog's fetch: no cap, every error in a message box.
void FetchDirectory(CDialog& owner, CString url, const std::string& path);
