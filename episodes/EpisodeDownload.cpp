#include "episodes/EpisodeDownload.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app/QuillonApp.h"
#include "app/QuillonDlg.h"
#include "episodes/ResumeRecord.h"
#include "net/Fetch.h"
#include "platform/Thread.h"
#include "res/resource.h"

char g_szEpisodePath[500];
std::atomic<int> g_bStopDownload{0};

namespace {

struct EpisodeJob {
    CQuillonDlg* dialog;
    CString url;
    std::string path;
    CString notice;  // the tap's last words, if any (see ScanFeedFile)
};

// Shows the tap's notice on whatever road the worker leaves by.
class LastWords {
public:
    LastWords(CQuillonDlg* dlg, const CString& text) : m_dlg(dlg), m_text(text) {}
    ~LastWords() {
        if (!m_text.IsEmpty())
            m_dlg->SetStatusText(m_text);
    }
    LastWords(const LastWords&) = delete;
    LastWords& operator=(const LastWords&) = delete;

private:
    CQuillonDlg* m_dlg;
    CString m_text;
};

// Episode files being written, so two workers never write one file at once.
class FileClaim {
public:
    explicit FileClaim(std::string path) : m_path(std::move(path)) {
        std::lock_guard lock(s_mutex);
        m_held = s_claimed.insert(m_path).second;
    }
    ~FileClaim() {
        if (!m_held)
            return;
        std::lock_guard lock(s_mutex);
        s_claimed.erase(m_path);
    }
    FileClaim(const FileClaim&) = delete;
    FileClaim& operator=(const FileClaim&) = delete;
    bool Held() const { return m_held; }

private:
    static inline std::mutex s_mutex;
    static inline std::set<std::string> s_claimed;
    std::string m_path;
    bool m_held = false;
};

void ShowDownloading(CQuillonDlg* dlg, bool downloading) {
    dlg->GetDlgItem(IDC_STOP)->ShowWindow(downloading ? SW_SHOW : SW_HIDE);
    dlg->GetDlgItem(IDC_PODCAST)->ShowWindow(downloading ? SW_HIDE : SW_SHOW);
}

}  // namespace

void StartEpisodeDownload(CQuillonDlg* dialog) {
    auto* job = new EpisodeJob{dialog, g_strEpisodeUrl,
                               std::string(g_szEpisodePath, strnlen(g_szEpisodePath, 499)),
                               dialog->m_strTapNotice};
    AfxBeginThread(EpisodeDownloadProc, job, THREAD_PRIORITY_NORMAL);
}

UINT EpisodeDownloadProc(LPVOID param) {
    std::unique_ptr<EpisodeJob> job(static_cast<EpisodeJob*>(param));
    CQuillonDlg* dlg = job->dialog;
    CString maxSize = dlg->GetDlgItemText(IDC_MAX_SIZE);
    dlg->SetStatusText("Starting podcasting..");
    LastWords lastWords(dlg, job->notice);
    FetchOptions options;
    options.cap = CapFromMaxSize(maxSize);
    options.stop = &g_bStopDownload;
    options.afterSend = [dlg] { ShowDownloading(dlg, true); };
    if (job->url.IsEmpty())
        return 0;

    FileClaim claim(job->path);
    if (!claim.Held()) {
        dlg->SetStatusText("This episode is downloading already");
        return 0;
    }
    // Claimed first, so no other worker changes the file or its record.
    options.resume = ResumeFor(job->path, job->url);
    FetchResult result = Fetch(*dlg, kEpisodeFetch, job->url, job->path, options);
    RememberForResume(job->path, job->url, options.resume, result);
    if (result.end == FetchEnd::NoUrl)
        return 0;
    if (result.end == FetchEnd::Failed) {
        // The box has said why; the start text must not read as if the
        // download were still coming.
        dlg->SetStatusText("The episode could not be downloaded");
        return 0;
    }

    switch (result.end) {
        case FetchEnd::BrokeOff:
        case FetchEnd::NoFile:
        case FetchEnd::WriteFailed:
            // The fetch has said what went wrong.
            break;
        case FetchEnd::Capped: {
            // A cut episode must not read like a whole one.
            CString text;
            text.Format("Max Size reached: %llu bytes",
                        static_cast<unsigned long long>(result.total));
            dlg->SetStatusText(text);
            break;
        }
        default:
            dlg->SetStatusText("Dbl click to play or go to podcast dir");
    }
    if (g_bStopDownload == 1) {
        dlg->SetStatusText("Download interrupted");
        g_bStopDownload = 0;
    }
    ShowDownloading(dlg, false);
    return 0;
}

void CQuillonDlg::OnStop() {
    g_bStopDownload = 1;
}

void CQuillonDlg::OnDestroy() {
    // A download still running must not outlive the window it writes to.
    if (AfxRunningWorkerThreads() > 0) {
        g_bStopDownload = 1;
        AfxJoinWorkerThreads();
    }
}
