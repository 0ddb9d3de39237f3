// The whole feed scan over a cached feed of any content, in the real
// window: whatever the feed says, the episode file is a plain "F_E.xyz"
// directly in the podcast folder.
#include <QCoreApplication>
#include <filesystem>
#include <fstream>

#include "app/QuillonDlg.h"
#include "episodes/EpisodeDownload.h"
#include "fuzz/FuzzSupport.h"
#include "platform/DeviceFiles.h"
#include "res/resource.h"

namespace {

CQuillonDlg* g_dlg = nullptr;
std::string g_podcastFolder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    StartOffscreenApplication();
    std::string folder = UseTemporaryDataFolder();
    g_podcastFolder = HostPath("\\podcast");
    std::ofstream(folder + "/podcast/podcast.txt") << "300\nhttp://feed.test/\n";
    g_dlg = new CQuillonDlg();
    if (!g_dlg->Create())
        InvariantFailed("the window opens", folder);
    // Offline: the scan lists and chooses, and starts no download.
    g_dlg->CheckDlgButton(IDC_OFFLINE, BST_CHECKED);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream feed(g_podcastFolder + "/0.txt", std::ios::binary | std::ios::trunc);
        feed.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    g_dlg->GetListBox(IDC_EPISODE_LIST)->ResetContent();
    std::string episodePath = "\\podcast\\0_0.txt";
    g_dlg->ScanFeedFile("\\podcast\\0.txt", episodePath, "http://feed.test/");
    QCoreApplication::processEvents();

    const std::string path = g_szEpisodePath;
    const std::string stem = "\\podcast\\0_0.";
    FUZZ_CHECK(path.size() == stem.size() + 3 && path.compare(0, stem.size(), stem) == 0, path);
    for (size_t i = stem.size(); i < path.size(); ++i) {
        auto byte = static_cast<unsigned char>(path[i]);
        FUZZ_CHECK(byte >= 0x20 && byte != 0x7F && byte != '\\' && byte != '/', path);
    }
    std::filesystem::path host = HostPath(path);
    FUZZ_CHECK(host.parent_path() == g_podcastFolder, host.string());
    FUZZ_CHECK(host.filename() != "." && host.filename() != "..", host.string());
    return 0;
}
