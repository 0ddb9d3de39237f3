#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/QuillonDlg.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ModalAnswerer.h"
#include "tests/support/PatternBody.h"
#include "tests/support/TempDataFolder.h"

// The real main window over a fresh data folder (feed list "300" and no
// feeds unless a test writes one), a loopback server for it to fetch from,
// modal boxes answered and recorded, no proxy from the machine's
// environment, and every text the status line showed.
class WindowTest : public ::testing::Test {
protected:
    WindowTest();
    ~WindowTest() override;

    // Opens the window; call after writing any files it should load.
    CQuillonDlg& Open();
    CQuillonDlg& Dlg() { return *m_dlg; }
    const std::vector<std::string>& StatusTexts() const { return *m_statusTexts; }
    std::string Status() const;
    bool Visible(int id) const;

    TempDataFolder data;
    ModalAnswerer modal;
    LoopbackServer server;

private:
    NoProxyEnvironment m_noProxy;
    std::unique_ptr<CQuillonDlg> m_dlg;
    std::shared_ptr<std::vector<std::string>> m_statusTexts;
};

// A list box's entries as UTF-8, top first.
std::vector<std::string> ListEntries(CDialog& dlg, int listId);

// Serves `body` at `path`, `chunk` bytes at a time; before each chunk after
// the first `free` bytes it waits until `go` says so (or the server stops).
void ServeHeld(LoopbackServer& server, const std::string& path, std::shared_ptr<std::string> body,
               size_t free, std::function<bool()> go);
