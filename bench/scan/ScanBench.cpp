// The Offline scan of a cached feed into the episode list, for the scan
// benchmark (bench/scan.sh runs it beside xmllint and grep):
//   bench_scan [--accessible] FEEDFILE
//       times one Podcast press with Offline checked
//   bench_scan [--accessible] --one-at-a-time N
//       for comparison, fills the episode list with N entries the slow way:
//       each inserted on its own and shown before the next, as a list box
//       that repaints and announces every entry would
//   bench_scan --generate N OUT
//       writes an RSS 2.0 feed of N items
// The window is real and lives on the offscreen platform unless
// QT_QPA_PLATFORM names another. The clock covers the scan and the
// event-loop turns that bring the whole list onto the screen, not the start
// of Qt or the building of the window. With --accessible the clock starts
// only once Qt's accessibility is active, so that the list's changes are
// announced to assistive technology. Only a platform with a bridge to it
// (xcb with the AT-SPI bus, for instance) becomes active: the offscreen one
// never does, and the run then ends with status 3.
#include <QAbstractItemModel>
#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/QuillonDlg.h"
#include "platform/DeviceFiles.h"
#include "platform/Http.h"
#include "platform/Testing.h"
#include "platform/WinApp.h"
#include "platform/qt/Widget.h"
#include "res/resource.h"

namespace {

constexpr int kGiveUpSeconds = 120;
// The one-at-a-time fill grows with the square of the entries; past this it
// stops and reports how far it came.
constexpr int kOneAtATimeSeconds = 30;
// The AT-SPI bridge switches itself on once it has reached the bus.
constexpr int kAccessibilityWaitMs = 10000;

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Titles as the feed holds them: escaped.
const char* const kTopics[] = {
    "the price of eggs",   "why ports jam",     "a history of the receipt", "night trains",
    "the last video shop", "salt &amp; pepper", "who owns the weather",     "small banks",
};
const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// One item per episode, each element on its own line as feed generators
// write them; about 300 bytes an item. Every eighth title carries an entity.
int Generate(long items, const char* out) {
    std::FILE* file = std::fopen(out, "w");
    if (file == nullptr) {
        std::perror(out);
        return 1;
    }
    static char buffer[1 << 16];
    std::setvbuf(file, buffer, _IOFBF, sizeof buffer);
    std::fputs(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<rss version=\"2.0\"\n"
        "     xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\">\n"
        "<channel>\n"
        "<title>The Generated Hour</title>\n"
        "<link>https://example.org/show</link>\n"
        "<itunes:summary>A feed made up for the scan benchmark.</itunes:summary>\n",
        file);
    for (long i = items; i > 0; --i) {
        std::fprintf(file,
                     "<item>\n"
                     "<title>Episode %ld: %s</title>\n"
                     "<itunes:summary>Notes for episode %ld.</itunes:summary>\n"
                     "<enclosure url=\"https://media.example.org/show/%06ld.mp3\" "
                     "length=\"%ld\" type=\"audio/mpeg\"/>\n"
                     "<guid isPermaLink=\"false\">show-%06ld</guid>\n"
                     "<pubDate>%s, %02ld Jan 2024 06:00:00 GMT</pubDate>\n"
                     "</item>\n",
                     i, kTopics[i % 8], i, i, 20000000 + (i * 7919) % 40000000, i, kDays[i % 7],
                     1 + i % 28);
    }
    std::fputs("</channel>\n</rss>\n", file);
    bool written = std::ferror(file) == 0;
    if (std::fclose(file) != 0 || !written) {
        std::perror(out);
        return 1;
    }
    return 0;
}

// The number of items in the feed, counted apart from the scan; every item
// of a generated feed carries one enclosure.
long CountItems(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    QByteArray bytes = file.readAll();
    long count = 0;
    for (qsizetype at = bytes.indexOf("<item>"); at >= 0; at = bytes.indexOf("<item>", at + 6))
        ++count;
    return count;
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The main window over a data folder of its own, with one feed whose cached
// copy is `feed` (none when empty), Offline checked and the feed selected.
class Window {
public:
    bool Open(const QString& feed) {
        // No storage cards: the window's root must be this folder.
        SetMountTable("/dev/null");
        QString cached = m_root.filePath(QStringLiteral("podcast/0.txt"));
        if (!m_root.isValid() || !SetDataFolder(m_root.path().toStdString()) ||
            !QDir(m_root.path()).mkpath(QStringLiteral("podcast")) ||
            !WriteFile(m_root.filePath(QStringLiteral("podcast/podcast.txt")),
                       "300\nhttps://media.example.org/show/feed.xml\n") ||
            (!feed.isEmpty() && !QFile::link(feed, cached) && !QFile::copy(feed, cached))) {
            std::fprintf(stderr, "cannot set up the data folder\n");
            return false;
        }
        // The window finds its storage root as it is made: after the folder.
        m_dlg = std::make_unique<CQuillonDlg>();
        if (!m_dlg->Create()) {
            m_dlg.reset();
            return false;
        }
        m_dlg->CheckDlgButton(IDC_OFFLINE, BST_CHECKED);
        m_dlg->GetListBox(IDC_FEED_LIST)->SetCurSel(0);
        m_view = qobject_cast<QListView*>(WidgetOf(m_dlg->GetDlgItem(IDC_EPISODE_LIST)));
        QApplication::processEvents();
        if (m_view == nullptr || !m_view->isVisible()) {
            std::fprintf(stderr, "the episode list is not on the screen\n");
            return false;
        }
        return true;
    }

    ~Window() {
        if (m_dlg)
            m_dlg->DestroyWindow();
    }

    CQuillonDlg& Dlg() { return *m_dlg; }
    CListBox* Episodes() { return m_dlg->GetListBox(IDC_EPISODE_LIST); }
    long Rows() const { return m_view->model()->rowCount(); }

    // The layout a change asked for, then a paint of what it shows.
    void Show() {
        QApplication::processEvents();
        m_view->viewport()->repaint();
        QApplication::processEvents();
    }

private:
    QTemporaryDir m_root;
    std::unique_ptr<CQuillonDlg> m_dlg;
    QListView* m_view = nullptr;
};

bool WaitForAccessibility() {
    QDeadlineTimer wait(kAccessibilityWaitMs);
    while (!QAccessible::isActive() && !wait.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (QAccessible::isActive())
        return true;
    std::fprintf(stderr, "accessibility is not active on the %s platform\n",
                 qPrintable(QGuiApplication::platformName()));
    return false;
}

void Report(double seconds, long entries, double listSeconds, bool accessible) {
    // The seconds first: bench/scan.sh reads the second field.
    std::printf("seconds %.4f entries %ld list-seconds %.4f platform %s%s\n", seconds, entries,
                listSeconds, qPrintable(QGuiApplication::platformName()),
                accessible ? " accessible" : "");
}

int Scan(Window& window, bool accessible, long items) {
    auto start = Clock::now();
    window.Dlg().OnPodcast();
    auto scanned = Clock::now();
    QDeadlineTimer deadline(kGiveUpSeconds * 1000);
    while (window.Rows() < items && !deadline.hasExpired())
        QApplication::processEvents();
    window.Show();
    double seconds = Since(start);
    double listSeconds = Since(scanned);

    long entries = window.Episodes()->GetCount();
    Report(seconds, entries, listSeconds, accessible);
    if (window.Rows() != items || entries != items) {
        std::fprintf(stderr, "%ld items in the feed, %ld entries, %ld rows shown\n", items, entries,
                     window.Rows());
        return 1;
    }
    return 0;
}

// An insert at a given place reaches the model at once, unlike an append.
int OneAtATime(Window& window, bool accessible, long items) {
    CListBox* list = window.Episodes();
    QDeadlineTimer deadline(kOneAtATimeSeconds * 1000);
    auto start = Clock::now();
    long entries = 0;
    for (; entries < items && !deadline.hasExpired(); ++entries) {
        CString title;
        title.Format("Episode %ld", entries + 1);
        list->InsertString(static_cast<int>(entries), title);
        window.Show();
    }
    double seconds = Since(start);
    Report(seconds, entries, seconds, accessible);
    if (entries < items) {
        std::printf("stopped after %d s: %ld of %ld entries\n", kOneAtATimeSeconds, entries, items);
    }
    return window.Rows() == entries ? 0 : 1;
}

bool ParseCount(const char* text, long& count) {
    char* end = nullptr;
    count = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || count < 0) {
        std::fprintf(stderr, "not a number of items: %s\n", text);
        return false;
    }
    return true;
}

int Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--accessible] FEEDFILE\n"
                 "       %s [--accessible] --one-at-a-time N\n"
                 "       %s --generate N OUT\n",
                 program, program, program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    long items = 0;
    if (argc == 4 && std::strcmp(argv[1], "--generate") == 0)
        return ParseCount(argv[2], items) ? Generate(items, argv[3]) : 2;

    int next = 1;
    bool accessible = next < argc && std::strcmp(argv[next], "--accessible") == 0;
    if (accessible)
        ++next;
    bool oneAtATime = next < argc && std::strcmp(argv[next], "--one-at-a-time") == 0;
    if (oneAtATime)
        ++next;
    if (next != argc - 1)
        return Usage(argv[0]);

    QString feed;
    if (oneAtATime) {
        if (!ParseCount(argv[next], items))
            return 2;
    } else {
        feed = QFileInfo(QString::fromLocal8Bit(argv[next])).absoluteFilePath();
        items = CountItems(feed);
        if (items < 0) {
            std::fprintf(stderr, "cannot read %s\n", argv[next]);
            return 1;
        }
    }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    HttpGlobalInit();
    QApplication app(argc, argv);
    AfxInitResources();
    Window window;
    if (!window.Open(feed))
        return 1;
    if (accessible && !WaitForAccessibility())
        return 3;
    return oneAtATime ? OneAtATime(window, accessible, items) : Scan(window, accessible, items);
}
