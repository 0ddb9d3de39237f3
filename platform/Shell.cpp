#include "platform/Shell.h"

#include <QDesktopServices>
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

BOOL ShellExecuteEx(SHELLEXECUTEINFO* info) {
    if (info == nullptr)
        return FALSE;
    std::string host = HostPath(Narrow(info->lpFile));
    if (g_handler)
        return g_handler(host) ? TRUE : FALSE;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(host))) ? TRUE
                                                                                        : FALSE;
}
