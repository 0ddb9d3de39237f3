// Draws the main window offscreen, as it looks with the default feeds and a
// cached episode list, at the size it opens at and enlarged, and saves the
// two as PNGs for the README:
//   window-picture OPENING.png ENLARGED.png
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>

#include "app/QuillonDlg.h"
#include "feeds/DefaultFeeds.h"
#include "platform/DeviceFiles.h"
#include "platform/Http.h"
#include "platform/Testing.h"
#include "platform/WinApp.h"
#include "platform/qt/Widget.h"
#include "res/resource.h"

namespace {

// Opening with WriteOnly creates the file or empties an existing one, but does not create missing
// folders, so the parent folder has to exist first.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

}  // namespace

// Exits with 2 on a wrong argument count, 1 if the window can't be created or either picture can't
// be saved, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OPENING.png ENLARGED.png\n", argv[0]);
        return 2;
    }
    // Qt picks its platform plugin while QApplication is constructed, so this has to be set before
    // that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    HttpGlobalInit();
    QApplication app(argc, argv);
    AfxInitResources();
    // Deleted with its contents on return; being declared before the dialog, it outlives it.
    QTemporaryDir root;
    SetDataFolder(root.path().toStdString());
    SetMountTable("/dev/null");
    QDir(root.path()).mkpath(QStringLiteral("podcast"));
    // Starting from a QByteArray makes each + join text rather than add to a pointer.
    WriteFile(root.filePath(QStringLiteral("podcast/podcast.txt")),
              QByteArray("300\n") + default_feeds::kRadio + "\n" + default_feeds::kCharity + "\n" +
                  default_feeds::kNewspaper + "\n");
    WriteFile(
        root.filePath(QStringLiteral("podcast/0.txt")),
        "<rss><channel><title>Planet Money</title>\n"
        "<item><title>The price of eggs</title>\n"
        "<enclosure url=\"https://example.org/eggs.mp3\" length=\"1\" type=\"audio/mpeg\"/>\n"
        "<item><title>Why ports jam</title>\n"
        "<enclosure url=\"https://example.org/ports.mp3\" length=\"1\" type=\"audio/mpeg\"/>\n"
        "<item><title>A short history of the receipt</title>\n"
        "<enclosure url=\"https://example.org/receipt.mp3\" length=\"1\" type=\"audio/mpeg\"/>\n"
        "</channel></rss>\n");

    CQuillonDlg dlg;
    if (!dlg.Create())
        return 1;
    // Offline is checked only while the feed is selected, so the list comes from the cached file
    // and the picture shows the box clear.
    dlg.CheckDlgButton(IDC_OFFLINE, BST_CHECKED);
    dlg.GetListBox(IDC_FEED_LIST)->SetCurSel(0);
    // As in MFC, SetCurSel sends no selection notification, so the handler is called directly.
    dlg.OnSelchangeFeedList();
    dlg.CheckDlgButton(IDC_OFFLINE, BST_UNCHECKED);
    dlg.SetStatusText("Dbl click to play or go to podcast dir");
    // The status line shows a new text with the next frame.
    auto* status = qobject_cast<QLineEdit*>(WidgetOf(dlg.GetDlgItem(IDC_STATUS)));
    // After five seconds the wait gives up and the picture is taken with whatever text is showing.
    QElapsedTimer waited;
    waited.start();
    while (status->text() != QStringLiteral("Dbl click to play or go to podcast dir") &&
           waited.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    QWidget* window = WidgetOf(dlg);
    bool saved = window->grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
    // Multiplying before dividing keeps the integer ratio: a width of 401 becomes 601, whereas 3 /
    // 2 alone would give 1.
    window->resize(window->width() * 3 / 2, window->height() * 8 / 5);
    QApplication::processEvents();
    // save() stands left of && so the second picture is written even if the first failed.
    saved = window->grab().save(QString::fromLocal8Bit(argv[2]), "PNG") && saved;
    dlg.DestroyWindow();
    return saved ? 0 : 1;
}
