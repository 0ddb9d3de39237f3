/*
 * Turns a temporary folder into the data folder for one test. The old settings are saved before
 * anything changes and restored before the base class removes the folder.
 */
#include "tests/support/TempDataFolder.h"

#include <stdexcept>

#include "platform/DeviceFiles.h"

TempDataFolder::TempDataFolder() : m_saved(SaveDeviceSettings()) {
    if (!SetDataFolder(Path().string()))
        throw std::runtime_error("cannot make the data folder");
    UseMountTable("");
    SetMediaUser("tester");
}

TempDataFolder::~TempDataFolder() {
    RestoreDeviceSettings(m_saved);
}

void TempDataFolder::UseMountTable(const std::string& content) const {
    Write(".mountinfo", content);
    SetMountTable(File(".mountinfo").string());
}
