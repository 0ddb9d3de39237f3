/*
 * Passes the arguments to AfxWinMain, whose result becomes the exit status.
 */
#include "platform/WinApp.h"

int main(int argc, char** argv) {
    return AfxWinMain(argc, argv);
}
