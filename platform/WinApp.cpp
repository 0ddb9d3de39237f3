#include "platform/WinApp.h"

#include <QApplication>
#include <QFileInfo>
#include <QPixmap>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "platform/CommandLine.h"
#include "platform/DeviceFiles.h"
#include "platform/SingleInstance.h"
#include "platform/Testing.h"
#include "platform/qt/Icon.h"
#include "platform/qt/PaletteImage.h"
#include "platform/qt/QtText.h"
#include "platform/qt/Widget.h"

#ifndef QUILLON_VERSION
#define QUILLON_VERSION "0"
#endif
#ifndef QUILLON_APP_ID
#define QUILLON_APP_ID "io.github.quillon.Quillon"
#endif

namespace {

CWinApp* g_app = nullptr;
CommandLine g_commandLine;
int g_commandRunReports = 0;

std::string ExecutableBaseName(const char* argv0) {
    std::string name = argv0 ? argv0 : "quillon";
    if (size_t slash = name.rfind('/'); slash != std::string::npos)
        name = name.substr(slash + 1);
    return name;
}

// The main window, or while it is not up yet (the first-run welcome), the
// window that is.
bool RaiseMainWindow() {
    CWinApp* app = AfxGetApp();
    QWidget* window = app ? WidgetOf(app->m_pMainWnd) : nullptr;
    if (window == nullptr || !window->isVisible())
        window = QApplication::activeModalWidget();
    if (window == nullptr || !window->isVisible())
        return false;
    window->showNormal();
    window->raise();
    window->activateWindow();
    return true;
}

// An OPML import's feeds for the running window: one URL a line, in UTF-8.
constexpr char kAddFeedsCommand[] = "add-feeds";
// A feed to subscribe to: its URL in UTF-8.
constexpr char kSubscribeCommand[] = "subscribe";

std::vector<CString> FeedsOfRequest(const std::string& argument) {
    std::vector<CString> urls;
    size_t start = 0;
    while (start < argument.size()) {
        size_t end = argument.find('\n', start);
        if (end == std::string::npos)
            end = argument.size();
        if (end > start)
            urls.push_back(CString::FromUtf8(argument.substr(start, end - start)));
        start = end + 1;
    }
    return urls;
}

// Qt aborts when it finds no display; a chosen platform (offscreen, vnc, ...)
// needs none.
bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

// Nobody is there to answer a window in a command run: a dialog takes OK,
// a message box goes to standard error.
void AnswerForCommandRun(const ModalRun& run) {
    if (run.kind == ModalKind::MessageBox) {
        std::fprintf(stderr, "%s: %s\n", AfxGetAppName().ToUtf8().c_str(),
                     run.text.ToUtf8().c_str());
        ++g_commandRunReports;
    }
    EndModal(IDOK);
}

// A command's output is its own lines; the offscreen platform's notes (it
// cannot raise a window, ...) would only bury them. Critical and fatal
// messages still pass.
QtMessageHandler g_qtMessages = nullptr;
void QuietForCommandRun(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if ((type == QtCriticalMsg || type == QtFatalMsg) && g_qtMessages != nullptr)
        g_qtMessages(type, context, text);
}

}  // namespace

CWinApp::CWinApp(const char* /*appName*/) {
    g_app = this;
}

CWinApp::~CWinApp() {
    if (g_app == this)
        g_app = nullptr;
}

BOOL CWinApp::InitInstance() {
    return FALSE;
}

int CWinApp::ExitInstance() {
    return 0;
}

bool CWinApp::OnFeedsHandedOver(const std::vector<CString>& /*urls*/) {
    return false;
}

bool CWinApp::OnSubscribeHandedOver(const CString& /*url*/) {
    return false;
}

FeedHandOff AfxHandFeedsToRunningInstance(const std::vector<CString>& urls) {
    // The listener takes requests of up to 64 KiB; a long list goes in parts.
    constexpr size_t kPart = 32 * 1024;
    std::vector<std::string> parts(1);
    for (const CString& url : urls) {
        std::string line = url.ToUtf8();
        if (line.empty() || line.find_first_of("\r\n") != std::string::npos)
            continue;
        if (!parts.back().empty() && parts.back().size() + line.size() >= kPart)
            parts.emplace_back();
        parts.back() += line + '\n';
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        switch (SendToRunningInstance({kAddFeedsCommand, parts[i]})) {
            case HandOff::kDone:
                break;
            case HandOff::kNobody:
                // Nobody took the first part: the caller may act alone.
                return i == 0 ? FeedHandOff::kNoInstance : FeedHandOff::kBusy;
            case HandOff::kBusy:
                return FeedHandOff::kBusy;
        }
    }
    return FeedHandOff::kTaken;
}

const CommandLine& CWinApp::GetCommandLineInfo() const {
    return g_commandLine;
}

int AfxCommandRunReports() {
    return g_commandRunReports;
}

HICON CWinApp::LoadIcon(UINT id) const {
    static std::mutex mutex;
    static std::map<UINT, std::unique_ptr<IconHandle>> icons;
    std::lock_guard lock(mutex);
    auto& slot = icons[id];
    if (!slot) {
        slot = std::make_unique<IconHandle>();
        if (QApplication::instance() != nullptr) {
            QByteArray file = ResourceBytes(QStringLiteral(":/res/icon%1.ico").arg(id));
            for (const QImage& image : ReadPaletteIco(file))
                slot->icon.addPixmap(QPixmap::fromImage(image));
        }
    }
    return slot.get();
}

CWinApp* AfxGetApp() {
    return g_app;
}

CString AfxGetAppName() {
    QString path =
        QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    if (path.isEmpty())
        return "quillon";
    return FromQString(QFileInfo(path).completeBaseName());
}

BOOL SHInitExtraControls() {
    return TRUE;
}

int AfxWinMain(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    CommandLine line = ParseCommandLine(args);
    std::string self = ExecutableBaseName(argc > 0 ? argv[0] : nullptr);
    if (!line.error.empty()) {
        std::fprintf(stderr, "%s: %s\n\n%s", self.c_str(), line.error.c_str(), UsageText());
        return 2;
    }
    if (line.help) {
        FolderInUse inUse = FindFolderInUse(ChooseDataFolder(line.root));
        std::printf("%s\nFolder in use: %s (%s)\n", UsageText(), inUse.folder.c_str(),
                    inUse.reason.c_str());
        return 0;
    }
    if (line.version) {
        std::printf("quillon %s\n", QUILLON_VERSION);
        return 0;
    }

    g_commandLine = line;
    const bool commandRun = !line.importOpml.empty() || !line.exportOpml.empty();
    if (commandRun) {
        // A command shows nothing, so it needs no display (and works over ssh).
        qputenv("QT_QPA_PLATFORM", "offscreen");
        g_qtMessages = qInstallMessageHandler(QuietForCommandRun);
    } else {
        // Before Qt: a later start needs neither a display nor Qt's set-up.
        if (!line.feedUrl.empty()) {
            switch (SendToRunningInstance({kSubscribeCommand, line.feedUrl})) {
                case HandOff::kDone:
                    return 0;
                case HandOff::kBusy:
                    std::fprintf(stderr,
                                 "%s: the running window cannot take the feed now; try again "
                                 "once it shows\n",
                                 self.c_str());
                    return 1;
                case HandOff::kNobody:
                    break;
            }
        } else if (HandOffToRunningInstance()) {
            return 0;
        }
        if (!HasDisplay()) {
            std::fprintf(stderr,
                         "%s: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are "
                         "not set)\n",
                         self.c_str());
            return 1;
        }
    }
    // No HTTP set-up here: the first call loads the HTTP module, which runs
    // libcurl's global set-up before any thread can reach libcurl.
    QApplication qtApp(argc, argv);
    // Lets the desktop match the window to its installed entry and icon
    // (the Wayland app ID, the portal's application name).
    QGuiApplication::setDesktopFileName(QStringLiteral(QUILLON_APP_ID));
    AfxInitResources();
    DataFolderChoice choice = ChooseDataFolder(line.root);
    if (!SetDataFolder(choice.folder, choice.source == DataFolderSource::Default)) {
        // Without it every device path would land under the host's own root.
        std::fprintf(stderr, "%s: cannot create the data folder %s\n", self.c_str(),
                     choice.folder.c_str());
        return 1;
    }
    CWinApp* app = AfxGetApp();
    if (commandRun) {
        SetModalHandler(AnswerForCommandRun);
        if (app == nullptr)
            return 1;
        app->InitInstance();
        return app->ExitInstance();
    }
    CInstanceListener listener([app](const InstanceRequest& request) {
        if (request.command == kRaiseCommand)
            return RaiseMainWindow();
        if (request.command == kSubscribeCommand) {
            if (app == nullptr || !app->OnSubscribeHandedOver(CString::FromUtf8(request.argument)))
                return false;
            RaiseMainWindow();
            return true;
        }
        if (request.command != kAddFeedsCommand || app == nullptr ||
            !app->OnFeedsHandedOver(FeedsOfRequest(request.argument)))
            return false;
        RaiseMainWindow();
        return true;
    });

    if (app == nullptr)
        return 0;
    app->InitInstance();
    return app->ExitInstance();
}
