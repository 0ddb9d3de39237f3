#pragma once

#include <filesystem>
#include <string>

// A fresh folder under the system's temporary folder for one test, removed
// with everything in it (read-only parts included) when it goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path File(const std::string& relative) const { return m_path / relative; }
    bool Exists(const std::string& relative) const;
    std::string Read(const std::string& relative) const;
    // Creates the folders on the way.
    void Write(const std::string& relative, const std::string& bytes) const;

private:
    std::filesystem::path m_path;
};
