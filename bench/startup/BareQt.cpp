// The peer for --version: links Qt Widgets as the program does, prints one
// line and ends without starting Qt.
#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc > 1 && argv[1][0] != '-') {
        QApplication app(argc, argv);  // keeps Qt Widgets a needed library
        return app.exec();
    }
    std::printf("bare-qt %s\n", qVersion());
    return 0;
}
