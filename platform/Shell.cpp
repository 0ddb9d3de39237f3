/*
 * Opens a device file with the desktop's default program, after translating its path to a host
 * path, and judges by the name whether a file is audio or video. A handler, when set, receives the
 * host path in the desktop's place.
 */
#include "platform/Shell.h"

#include <QDesktopServices>
#include <QMimeDatabase>
#include <QUrl>

#include "platform/DeviceFiles.h"
#include "platform/Testing.h"
#include "platform/Text.h"

namespace {
ShellHandler g_handler;
}

void SetShellHandler(ShellHandler handler) {
    g_handler = std::move(handler);
}

bool IsAudioOrVideoFile(const CString& devicePath) {
    const QString host = QString::fromStdString(HostPath(Narrow(devicePath)));
    // By name only: the content is the feed's too, and the desktop itself
    // picks the application by name.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(host, QMimeDatabase::MatchExtension);
    const QString name = type.name();
    return name.startsWith(QLatin1String("audio/")) || name.startsWith(QLatin1String("video/"));
}

BOOL ShellExecuteEx(SHELLEXECUTEINFO* info) {
    if (info == nullptr)
        return FALSE;
    std::string host = HostPath(Narrow(info->lpFile));
    // The handler's answer is final: the desktop is not asked even when it returns false.
    if (g_handler)
        return g_handler(host) ? TRUE : FALSE;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(host))) ? TRUE
                                                                                        : FALSE;
}
