// Downloads one URL into the episode file the way the application does, for
// the download benchmark:
//   bench_fetch fetch  URL FOLDER   the episode fetch, called on the UI thread
//   bench_fetch window URL FOLDER   the real worker, the window's event loop
//                                   delivering its status updates
// FOLDER becomes the data folder; the body lands in FOLDER/podcast/0_0.mp3.
// Prints one line: mode, bytes written, seconds, how it ended, and how often
// the status line was painted. The clock covers the transfer only, not the
// start of Qt or the building of the window.
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/QuillonApp.h"
#include "app/QuillonDlg.h"
#include "episodes/EpisodeDownload.h"
#include "net/Fetch.h"
#include "platform/DeviceFiles.h"
#include "platform/Http.h"
#include "platform/Testing.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "platform/WinApp.h"
#include "platform/qt/Widget.h"
#include "res/resource.h"

namespace {

constexpr const char* kEpisodePath = "\\podcast\\0_0.mp3";
// Far above the largest body the benchmark asks for (KB).
constexpr const char* kMaxSizeKb = "2000000";
// A run that hangs (a message box nobody answers, a server gone quiet)
// must still end.
constexpr int kGiveUpSeconds = 600;

const char* EndName(FetchEnd end) {
    switch (end) {
        case FetchEnd::NoUrl:
            return "NoUrl";
        case FetchEnd::Failed:
            return "Failed";
        case FetchEnd::NoFile:
            return "NoFile";
        case FetchEnd::Complete:
            return "Complete";
        case FetchEnd::Capped:
            return "Capped";
        case FetchEnd::Stopped:
            return "Stopped";
        case FetchEnd::BrokeOff:
            return "BrokeOff";
        case FetchEnd::WriteFailed:
            return "WriteFailed";
        case FetchEnd::NotModified:
            return "NotModified";
    }
    return "?";
}

// Counts the paints the status line gets: what the user actually sees of
// the running byte count.
class PaintCounter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
    long paints = 0;
};

int Usage(const char* self) {
    std::fprintf(stderr, "usage: %s fetch|window URL FOLDER\n", self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        return Usage(argv[0]);
    const std::string mode = argv[1];
    if (mode != "fetch" && mode != "window")
        return Usage(argv[0]);
    const QString folder = QString::fromLocal8Bit(argv[3]);
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(kGiveUpSeconds));
        std::fprintf(stderr, "bench_fetch: gave up after %d s\n", kGiveUpSeconds);
        std::_Exit(3);
    }).detach();

    qputenv("QT_QPA_PLATFORM", "offscreen");
    HttpGlobalInit();
    QApplication app(argc, argv);
    AfxInitResources();
    if (!QDir().mkpath(folder + QStringLiteral("/podcast")) ||
        !SetDataFolder(folder.toStdString())) {
        std::fprintf(stderr, "cannot use %s as data folder\n", argv[3]);
        return 1;
    }
    SetMountTable("/dev/null");
    // A feed list keeps the first-run welcome away; its first line is the cap.
    {
        QFile list(folder + QStringLiteral("/podcast/podcast.txt"));
        if (!list.open(QIODevice::WriteOnly))
            return 1;
        list.write(QByteArray(kMaxSizeKb) + "\n");
    }

    CQuillonDlg dlg;
    if (!dlg.Create())
        return 1;
    dlg.SetDlgItemText(IDC_MAX_SIZE, kMaxSizeKb);
    PaintCounter counter;
    WidgetOf(dlg.GetDlgItem(IDC_STATUS))->installEventFilter(&counter);
    QApplication::processEvents();
    counter.paints = 0;

    const CString url = WidenAnsi(argv[2]);
    const char* end = "?";
    const auto start = std::chrono::steady_clock::now();
    if (mode == "fetch") {
        FetchOptions options;
        options.cap = CapFromMaxSize(dlg.GetDlgItemText(IDC_MAX_SIZE));
        options.stop = &g_bStopDownload;
        end = EndName(Fetch(dlg, kEpisodeFetch, url, kEpisodePath, options).end);
    } else {
        g_strEpisodeUrl = url;
        std::snprintf(g_szEpisodePath, sizeof g_szEpisodePath, "%s", kEpisodePath);
        StartEpisodeDownload(&dlg);
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&loop] {
            if (AfxRunningWorkerThreads() == 0)
                loop.quit();
        });
        // The end is seen within 2 ms: noise for the large body, a visible
        // share of the small one.
        poll.start(2);
        loop.exec();
        end = "Ended";
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // The worker's last status is on its way; let it land before reading it.
    QApplication::processEvents();
    const std::string status = Narrow(dlg.GetDlgItemText(IDC_STATUS));
    const long paints = counter.paints;
    dlg.DestroyWindow();

    const QFileInfo file(folder + QStringLiteral("/podcast/0_0.mp3"));
    std::printf("%s %lld %.6f %s %ld %s\n", mode.c_str(),
                static_cast<long long>(file.exists() ? file.size() : -1), elapsed.count(), end,
                paints, status.c_str());
    return 0;
}
