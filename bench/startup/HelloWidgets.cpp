// The peer for the window's start: the smallest Qt Widgets program with a
// window, built like the program (same compiler, flags and Qt).
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label("Hello, world");
    label.show();
    return app.exec();
}
