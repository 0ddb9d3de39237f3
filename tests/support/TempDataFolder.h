#pragma once

#include <string>

#include "platform/Testing.h"
#include "tests/support/TempFolder.h"

// A fresh data folder for one test: the device root '\' while it lives, with
// an empty mount table so no real removable volume takes part. When it goes
// it puts back the data folder and the storage-card settings it found.
class TempDataFolder : public TempFolder {
public:
    TempDataFolder();
    ~TempDataFolder();

    // A mount table file of the test's own, installed as the one to read.
    void UseMountTable(const std::string& content) const;

private:
    DeviceSettings m_saved;
};
