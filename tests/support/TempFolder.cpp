/*
 * Gives a test a uniquely named folder of its own, with files read and written by relative path,
 * and removes it with the object.
 */
#include "tests/support/TempFolder.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempFolder::TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "quillon-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // Gives the owner back access a test may have taken from the top folder, as removal must list
    // and change it. Errors go to a code, since a destructor must not throw.
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(m_path, ignored);
}

bool TempFolder::Exists(const std::string& relative) const {
    return fs::exists(File(relative));
}

std::string TempFolder::Read(const std::string& relative) const {
    // A missing file yields an empty string, just as an empty file does; Exists tells them apart.
    std::ifstream in(File(relative), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void TempFolder::Write(const std::string& relative, const std::string& bytes) const {
    fs::create_directories(File(relative).parent_path());
    std::ofstream out(File(relative), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
