/*
 * Keeps the program's registered resource functions and calls them to look up dialog templates and
 * to set up Qt's resources.
 */
#include <mutex>

#include "platform/DialogTemplate.h"
#include "platform/WinApp.h"

namespace {

// Constant-initialised: registration may come from a static constructor.
AppResources g_resources;
std::mutex g_qtResourcesMutex;
int (*g_qtResourcesGiven)() = nullptr;

}  // namespace

void AfxRegisterResources(const AppResources& resources) {
    g_resources = resources;
}

const DialogTemplate* FindDialogTemplate(int id) {
    return g_resources.findTemplate != nullptr ? g_resources.findTemplate(id) : nullptr;
}

void AfxInitResources() {
    std::lock_guard lock(g_qtResourcesMutex);
    // Remembering the function last called keeps repeated calls from running it again, while a
    // newly registered one still gets its turn.
    if (g_resources.registerQtResources != nullptr &&
        g_resources.registerQtResources != g_qtResourcesGiven) {
        g_resources.registerQtResources();
        g_qtResourcesGiven = g_resources.registerQtResources;
    }
}
