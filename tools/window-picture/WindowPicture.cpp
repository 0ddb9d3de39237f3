// Draws the main window offscreen, as it looks with a few feeds and a cached
// episode list, and saves it as a PNG for the README:
//   window-picture OUT.png
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>

#include "app/QuillonDlg.h"
#include "platform/DeviceFiles.h"
#include "platform/Http.h"
#include "platform/Testing.h"
#include "platform/WinApp.h"
#include "platform/qt/Widget.h"
#include "res/resource.h"

namespace {

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    HttpGlobalInit();
    QApplication app(argc, argv);
    AfxInitResources();
    QTemporaryDir root;
    SetDataFolder(root.path().toStdString());
    SetMountTable("/dev/null");
    QDir(root.path()).mkpath(QStringLiteral("podcast"));
    WriteFile(root.filePath(QStringLiteral("podcast/podcast.txt")),
              "300\nhttps://feeds.npr.org/510289/podcast.xml\n"
              "https://www.theguardian.com/news/series/todayinfocus/podcast.xml\n");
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
    dlg.CheckDlgButton(IDC_OFFLINE, BST_CHECKED);
    dlg.GetListBox(IDC_FEED_LIST)->SetCurSel(0);
    dlg.OnSelchangeFeedList();
    dlg.CheckDlgButton(IDC_OFFLINE, BST_UNCHECKED);
    dlg.SetStatusText("Dbl click to play or go to podcast dir");
    QApplication::processEvents();
    bool saved = WidgetOf(dlg)->grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
    dlg.DestroyWindow();
    return saved ? 0 : 1;
}
