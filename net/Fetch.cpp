#include "net/Fetch.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "net/ChunkWriter.h"
#include "net/ContentRange.h"
#include "platform/DeviceFiles.h"
#include "platform/Dialog.h"
#include "platform/Http.h"
#include "platform/HttpWords.h"
#include "platform/MessageBox.h"
#include "platform/Power.h"
#include "platform/Text.h"

namespace {

constexpr int kStatusLine = 1001;
constexpr DWORD kBlockSize = 4096;
using Clock = std::chrono::steady_clock;
constexpr auto kFrame = std::chrono::milliseconds(16);
constexpr auto kNoticeTime = std::chrono::seconds(1);
constexpr const char* kExtraHeader = "Content-Type: text/*\r\n";

void Report(CDialog& owner, ErrorSink sink, const CString& text) {
    if (sink == ErrorSink::MessageBox) {
        AfxMessageBox(text);
    } else {
        owner.SetDlgItemText(kStatusLine, text);
    }
}

// A box has room for what the number means; the status line keeps its one
// line.
void ReportFailure(CDialog& owner, ErrorSink sink, const CString& text, const CString& words) {
    Report(owner, sink, sink == ErrorSink::MessageBox ? text + "\n" + words : text);
}

CString WithNumber(const char* pattern, unsigned long number) {
    CString text;
    text.Format(pattern, number);
    return text;
}

CString WithNumber64(const char* pattern, std::uint64_t number) {
    CString text;
    text.Format(pattern, static_cast<unsigned long long>(number));
    return text;
}

// Where a transfer writes until it has ended: beside the output, under a name
// that no reader of the folder looks for (feed caches are "N.txt", episodes
// "F_E." with a three-character ending, lists have fixed names).
std::string PartialPath(const std::string& path) {
    const size_t slash = path.rfind('\\');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, nameStart) + "." + path.substr(nameStart) + ".part";
}

CString Progress(const FetchRequest& request, std::uint64_t total) {
    CString text;
    text.Format("%s%llu bytes", request.progressPrefix, static_cast<unsigned long long>(total));
    return text;
}

// Closes the handles that are open, the most recent first.
struct Handles {
    HINTERNET root = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
    ~Handles() {
        InternetCloseHandle(request);
        InternetCloseHandle(connection);
        InternetCloseHandle(root);
    }
};

}  // namespace

std::uint64_t CapFromMaxSize(const CString& text) {
    int i = 0;
    while (i < text.GetLength() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    std::uint64_t kilobytes = 0;
    for (; i < text.GetLength() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        kilobytes = kilobytes * 10 + static_cast<std::uint64_t>(text[i] - u'0');
        if (kilobytes > (std::uint64_t(1) << 40))
            break;  // far beyond any disk
    }
    return kilobytes * 1024;
}

namespace {

// One request. Sets `startOver` when the server's range answer cannot
// continue the file, which then wants a plain request.
FetchResult FetchOnce(CDialog& owner, const FetchRequest& request, const CString& url,
                      const std::string& path, const FetchOptions& options,
                      const FetchResume* resume, bool& startOver) {
    FetchResult result;
    result.end = FetchEnd::Failed;

    // A URL that does not split is fetched from nowhere: with no host the
    // connection fails with the split's error, before any file is touched.
    URL_COMPONENTS parts;
    if (!InternetCrackUrl(url, parts))
        parts.hostName.Empty();

    Handles handles;
    handles.root = InternetOpen("WceHttp");
    if (handles.root == nullptr) {
        Report(owner, request.openError, "Failed to open WinInet");
        return result;
    }
    handles.connection = InternetConnect(handles.root, parts.hostName, parts.port);
    if (handles.connection == nullptr) {
        const DWORD error = GetLastError();
        ReportFailure(owner, request.connectError, WithNumber("InternetConnect failed: %lu", error),
                      HttpErrorWords(error));
        return result;
    }
    handles.request =
        HttpOpenRequest(handles.connection, "GET", parts.urlPath, request.accept, parts.scheme);
    if (handles.request == nullptr) {
        const DWORD error = GetLastError();
        ReportFailure(owner, request.requestError, WithNumber("HttpOpenRequest failed: %lu", error),
                      HttpErrorWords(error));
        return result;
    }
    CString headers = CString(kExtraHeader) + CString::FromUtf8(options.headers);
    if (resume != nullptr) {
        headers += WithNumber64("Range: bytes=%llu-\r\n", resume->offset);
        headers += CString("If-Range: ") + resume->validator + "\r\n";
    }
    if (!HttpSendRequest(handles.request, headers)) {
        const DWORD error = GetLastError();
        ReportFailure(owner, request.sendError, WithNumber("HttpSendRequest failed: %lu", error),
                      HttpErrorWords(error));
        return result;
    }
    const DWORD status = HttpQueryStatusCode(handles.request);
    result.status = status;
    result.redirects = HttpQueryRedirects(handles.request);
    result.etag = HttpQueryHeader(handles.request, "ETag");
    result.lastModified = HttpQueryHeader(handles.request, "Last-Modified");
    if (status == 304 && options.notModified) {
        result.end = FetchEnd::NotModified;
        return result;
    }

    bool append = false;
    if (resume != nullptr && (status == 206 || status == 416)) {
        const std::optional<ContentRange> range =
            ParseContentRange(HttpQueryHeader(handles.request, "Content-Range").ToUtf8());
        const bool sameTotal =
            range && (!range->total || !resume->total || *range->total == *resume->total);
        if (status == 416) {
            // Nothing is left to send: the file has every byte already.
            if (range && !range->first && range->total == resume->offset) {
                result.end = FetchEnd::Complete;
                result.total = resume->offset;
                result.length = resume->offset;
                return result;
            }
            startOver = true;
            return result;
        }
        if (!sameTotal || range->first != resume->offset) {
            startOver = true;
            return result;
        }
        append = true;
        result.resumedAt = resume->offset;
        result.total = resume->offset;
        result.length = range->total ? range->total : resume->total;
    }
    // Only a 2xx answer carries the resource: an error page, or a redirect
    // that could not be followed (304, a 302 without Location), must not
    // replace a good file, nor be kept as one.
    if (status < 200 || status > 299) {
        ReportFailure(owner, request.sendError, WithNumber("HTTP error %lu", status),
                      HttpStatusWords(status));
        return result;
    }
    if (status == 200)
        result.length = ParseByteCount(HttpQueryHeader(handles.request, "Content-Length").ToUtf8());
    // The notice stays a moment before the counts take its place, unless
    // the transfer ends first.
    Clock::time_point countsFrom{};
    if (append) {
        owner.SetDlgItemText(kStatusLine, WithNumber64("Resuming at %llu bytes", resume->offset));
        countsFrom = Clock::now() + kNoticeTime;
    }
    if (options.afterSend)
        options.afterSend();

    // The body goes to a file beside the output and replaces it only as the
    // variant allows, so a good copy never gives way to a broken one. A
    // continued file holds good bytes only, so it takes them in place.
    const std::string partial = append ? path : PartialPath(path);
    std::FILE* file = OpenDeviceFile(partial, append ? "ab" : "wb");
    if (file == nullptr) {
        result.end = FetchEnd::NoFile;
        Report(owner, request.fileError, CString("Cannot create ") + WidenAnsi(path));
        return result;
    }
    if (append) {
        const long at = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
        if (at < 0 || static_cast<std::uint64_t>(at) != resume->offset) {
            std::fclose(file);
            startOver = true;
            return result;
        }
    }
    // Blocks are read back to back into a chunk, which goes to the file in a
    // single write while the next one fills: no copy through a stream
    // buffer, and a failed write says exactly how much the file took.
    std::setvbuf(file, nullptr, _IONBF, 0);
    ChunkWriter writer(file);
    char* chunk = writer.Chunk();
    size_t filled = 0;

    Clock::time_point shownAt{};
    std::uint64_t shownTotal = result.total;

    DWORD got = 0;
    bool read = InternetReadFile(handles.request, chunk, kBlockSize, &got, options.stop);
    while (true) {
        if (!read) {
            result.end = options.stop && *options.stop ? FetchEnd::Stopped : FetchEnd::BrokeOff;
            break;
        }
        if (got == 0) {
            result.end = FetchEnd::Complete;
            break;
        }
        if (options.cap && result.total >= *options.cap) {
            result.end = FetchEnd::Capped;
            break;
        }
        if (options.stop && *options.stop) {
            result.end = FetchEnd::Stopped;
            break;
        }
        filled += got;
        result.total += got;
        if (ChunkWriter::kChunkSize - filled < kBlockSize) {
            const bool handed = writer.Hand(filled);
            chunk = writer.Chunk();
            filled = 0;
            if (!handed) {
                result.end = FetchEnd::WriteFailed;
                break;
            }
        }
        SystemIdleTimerReset();
        // Every block counts, but its text is built only when the status
        // line can show it: once a frame, and whenever the transfer is about
        // to wait, so a slow one shows its newest count.
        const auto now = Clock::now();
        if (now >= countsFrom &&
            (now - shownAt >= kFrame || InternetBufferedBytes(handles.request) < kBlockSize)) {
            owner.SetDlgItemText(kStatusLine, Progress(request, result.total));
            shownAt = now;
            shownTotal = result.total;
        }
        read = InternetReadFile(handles.request, chunk + filled, kBlockSize, &got, options.stop);
    }
    if (shownTotal != result.total)
        owner.SetDlgItemText(kStatusLine, Progress(request, result.total));
    if (!writer.Finish(filled))
        result.end = FetchEnd::WriteFailed;
    if (std::fclose(file) != 0)
        result.end = FetchEnd::WriteFailed;
    if (result.end == FetchEnd::WriteFailed)
        result.total = result.resumedAt + writer.Written();

    const bool whole = result.end == FetchEnd::Complete || result.end == FetchEnd::Capped ||
                       result.end == FetchEnd::Stopped;
    if (append) {
        result.wrote = true;
    } else if (whole || !DeviceFileExists(path)) {
        // A broken transfer still beats nothing, but never an earlier file.
        if (MoveDeviceFile(partial, path)) {
            result.wrote = true;
        } else {
            DeleteDeviceFile(partial);
            result.end = FetchEnd::WriteFailed;
        }
    } else {
        DeleteDeviceFile(partial);
    }

    if (result.end == FetchEnd::WriteFailed) {
        CString text;
        text.Format("Writing %s failed after %llu bytes", path.c_str(),
                    static_cast<unsigned long long>(result.total));
        Report(owner, request.fileError, text);
    } else if (result.end == FetchEnd::BrokeOff) {
        Report(owner, request.brokeOffError,
               WithNumber64("Download broke off after %llu bytes", result.total));
    }
    return result;
}

}  // namespace

FetchResult Fetch(CDialog& owner, const FetchRequest& request, CString url, const std::string& path,
                  const FetchOptions& options) {
    if (url.IsEmpty())
        return {};
    // Without a validator, or with a file of another length, the rest of
    // the resource could be spliced onto bytes of another version.
    std::optional<FetchResume> resume = options.resume;
    if (resume && (resume->validator.IsEmpty() || resume->validator.Find(u'\r') >= 0 ||
                   resume->validator.Find(u'\n') >= 0 || DeviceFileLength(path) != resume->offset))
        resume.reset();
    for (;;) {
        bool startOver = false;
        FetchResult result =
            FetchOnce(owner, request, url, path, options, resume ? &*resume : nullptr, startOver);
        if (!startOver || !resume)
            return result;
        resume.reset();
    }
}

void FetchDirectory(CDialog& owner, CString url, const std::string& path) {
    Fetch(owner, kDirectoryFetch, url, path, {});
}
