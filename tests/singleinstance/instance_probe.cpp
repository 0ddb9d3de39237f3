// One start of an application that allows a single instance: hands off to a
// running one, or listens and keeps a small window until killed or ~20 s pass.
// Prints, one a line: "handed-off", "listening", "raised" per raise request,
// "no-window" for a request it could not serve, "request COMMAND [ARGUMENT]"
// for any other request (line feeds in ARGUMENT shown as \n), or
// "off-ui-thread" when a request arrives on another thread.
//   --late-window       the first raise request finds no window; it is shown then
//   --quit-when-listening  exits 0 right after "listening"
//   --send COMMAND ARGUMENT  hands off that request instead of "raise"
#include <QApplication>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/SingleInstance.h"

namespace {

void Say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

std::string Shown(const InstanceRequest& request) {
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        return "off-ui-thread";
    std::string line = "request " + request.command + " [";
    for (const char ch : request.argument)
        line += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    return line + "]";
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();

    InstanceRequest request{kRaiseCommand, {}};
    if (const int at = args.indexOf("--send"); at >= 0 && at + 2 < args.size())
        request = {args[at + 1].toStdString(), args[at + 2].toStdString()};
    if (HandOffToRunningInstance(request)) {
        Say("handed-off");
        return 0;
    }

    std::unique_ptr<QWidget> window;
    const auto show = [&window] {
        window = std::make_unique<QWidget>();
        window->resize(160, 90);
        window->show();
    };
    CInstanceListener listener([&](const InstanceRequest& received) {
        if (received.command != kRaiseCommand) {
            Say(Shown(received).c_str());
            return true;
        }
        if (!window) {
            Say("no-window");
            show();
            return false;
        }
        window->raise();
        window->activateWindow();
        Say("raised");
        return true;
    });
    if (!listener.Listening()) {
        Say("not-listening");
        return 2;
    }
    if (!args.contains("--late-window"))
        show();
    Say("listening");
    if (args.contains("--quit-when-listening"))
        return 0;

    QTimer::singleShot(20000, &app, &QCoreApplication::quit);
    return app.exec();
}
