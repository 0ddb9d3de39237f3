#include "net/Fetch.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "net/ChunkWriter.h"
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

FetchResult Fetch(CDialog& owner, const FetchRequest& request, CString url, const std::string& path,
                  const FetchOptions& options) {
    FetchResult result;
    if (url.IsEmpty())
        return result;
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
    if (!HttpSendRequest(handles.request, kExtraHeader)) {
        const DWORD error = GetLastError();
        ReportFailure(owner, request.sendError, WithNumber("HttpSendRequest failed: %lu", error),
                      HttpErrorWords(error));
        return result;
    }
    // Only a 2xx answer carries the resource: an error page, or a redirect
    // that could not be followed (304, a 302 without Location), must not
    // replace a good file, nor be kept as one.
    if (DWORD status = HttpQueryStatusCode(handles.request); status < 200 || status > 299) {
        ReportFailure(owner, request.sendError, WithNumber("HTTP error %lu", status),
                      HttpStatusWords(status));
        return result;
    }
    if (options.afterSend)
        options.afterSend();

    // The body goes to a file beside the output and replaces it only as the
    // variant allows, so a good copy never gives way to a broken one.
    const std::string partial = PartialPath(path);
    std::FILE* file = OpenDeviceFile(partial, "wb");
    if (file == nullptr) {
        result.end = FetchEnd::NoFile;
        Report(owner, request.fileError, CString("Cannot create ") + WidenAnsi(path));
        return result;
    }
    // Blocks are read back to back into a chunk, which goes to the file in a
    // single write while the next one fills: no copy through a stream
    // buffer, and a failed write says exactly how much the file took.
    std::setvbuf(file, nullptr, _IONBF, 0);
    ChunkWriter writer(file);
    char* chunk = writer.Chunk();
    size_t filled = 0;

    Clock::time_point shownAt{};
    std::uint64_t shownTotal = 0;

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
        if (now - shownAt >= kFrame || InternetBufferedBytes(handles.request) < kBlockSize) {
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
        result.total = writer.Written();

    const bool whole = result.end == FetchEnd::Complete || result.end == FetchEnd::Capped ||
                       result.end == FetchEnd::Stopped;
    // A broken transfer still beats nothing, but never an earlier file.
    if (whole || !DeviceFileExists(path)) {
        if (!MoveDeviceFile(partial, path)) {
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

void FetchDirectory(CDialog& owner, CString url, const std::string& path) {
    Fetch(owner, kDirectoryFetch, url, path, {});
}
