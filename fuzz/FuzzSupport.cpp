/*
 * Prepares the process for fuzz targets that drive the window: one application object, registered
 * resources, and a temporary folder as the device root, removed at exit.
 */
#include "fuzz/FuzzSupport.h"

#include <QApplication>
#include <cstdio>
#include <filesystem>

#include "platform/DeviceFiles.h"
#include "platform/Http.h"
#include "platform/WinApp.h"
#include "res/Resources.h"

void InvariantFailed(const char* what, const std::string& detail) {
    std::fprintf(stderr, "invariant failed: %s\n  %s\n", what, detail.c_str());
    std::abort();
}

void StartOffscreenApplication() {
    static QApplication* app = [] {
        // The zero keeps a platform already set in the environment; Qt reads the variable while
        // the application object is built.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QApplication keeps references to these, so they must outlive the lambda.
        static int argc = 1;
        static char name[] = "quillon-fuzz";
        static char* argv[] = {name, nullptr};
        auto* made = new QApplication(argc, argv);
        // The window's programs may run without the application object.
        AfxRegisterResources(QuillonResources());
        AfxInitResources();
        HttpGlobalInit();
        return made;
    }();
    (void)app;
}

std::string UseTemporaryDataFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        InvariantFailed("mkdtemp", pattern);
    // Static since the exit handler captures nothing, and constructed before the handler is
    // registered, so it is destroyed after it.
    static std::string folder;
    folder = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
    SetDataFolder(folder, false);
    CreateDeviceDirectory("\\podcast");
    return folder;
}
