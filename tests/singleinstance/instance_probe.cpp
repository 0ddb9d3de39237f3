// One start of an application that allows a single instance: hands off to a
// running one, or listens and keeps a small window until killed or ~20 s pass.
// Prints, one a line: "handed-off", "listening", "raised" per raise request,
// "no-window" for a request it could not serve.
//   --late-window       the first raise request finds no window; it is shown then
//   --quit-when-listening  exits 0 right after "listening"
#include <QApplication>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <memory>

#include "platform/SingleInstance.h"

namespace {

void Say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();

    if (HandOffToRunningInstance()) {
        Say("handed-off");
        return 0;
    }

    std::unique_ptr<QWidget> window;
    const auto show = [&window] {
        window = std::make_unique<QWidget>();
        window->resize(160, 90);
        window->show();
    };
    CInstanceListener listener([&] {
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
