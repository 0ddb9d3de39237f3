#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "platform/Http.h"

// Every test program runs on a real application object, so code that checks
// for the UI thread or pumps its events behaves as in the application.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Test discovery runs the programs outside ctest's environment, where
    // there may be no display either.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    HttpGlobalInit();
    return RUN_ALL_TESTS();
}
