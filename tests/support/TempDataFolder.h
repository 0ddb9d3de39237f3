#pragma once

#include <filesystem>
#include <string>

// A fresh data folder for one test: the device root '\' while it lives, with
// an empty mount table so no real removable volume takes part.
class TempDataFolder {
public:
    TempDataFolder();
    ~TempDataFolder();
    TempDataFolder(const TempDataFolder&) = delete;
    TempDataFolder& operator=(const TempDataFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path File(const std::string& relative) const { return m_path / relative; }
    bool Exists(const std::string& relative) const;
    std::string Read(const std::string& relative) const;
    void Write(const std::string& relative, const std::string& bytes) const;
    // A mount table file of the test's own, installed as the one to read.
    void UseMountTable(const std::string& content) const;

private:
    std::filesystem::path m_path;
};
