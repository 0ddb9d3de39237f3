/*
 * Sets up the data folder for tests of the main dialog, opens the dialog on request and collects
 * its status texts. The settings file is written in the constructor, so it is there before Open
 * creates the dialog.
 */
#include "tests/support/WindowTest.h"

#include <QLineEdit>

#include "platform/qt/Widget.h"
#include "res/resource.h"
#include "tests/support/PrivateFeedReports.h"
#include "tests/support/Wait.h"

WindowTest::WindowTest() : m_statusTexts(std::make_shared<std::vector<std::string>>()) {
    data.Write("podcast/podcast.txt", "300\n");
    // Every feed of these tests is on loopback.
    AllowPrivateFeedReportsForTesting(true);
}

WindowTest::~WindowTest() {
    // The window is destroyed while its C++ object still exists, and both go before the data
    // folder does.
    if (m_dlg)
        m_dlg->DestroyWindow();
    m_dlg.reset();
    AllowPrivateFeedReportsForTesting(false);
}

CQuillonDlg& WindowTest::Open() {
    m_dlg = std::make_unique<CQuillonDlg>();
    EXPECT_TRUE(m_dlg->Create());
    auto* status = qobject_cast<QLineEdit*>(WidgetOf(m_dlg->GetDlgItem(IDC_STATUS)));
    // Connected after Create, so texts set during creation are not collected. The lambda shares
    // ownership of the list, which therefore lives as long as the connection.
    QObject::connect(status, &QLineEdit::textChanged, [texts = m_statusTexts](const QString& text) {
        texts->push_back(text.toStdString());
    });
    return *m_dlg;
}

std::string WindowTest::Status() const {
    return m_dlg->GetDlgItemText(IDC_STATUS).ToUtf8();
}

bool WindowTest::Visible(int id) const {
    return m_dlg->GetDlgItem(id)->IsWindowVisible() != FALSE;
}

std::vector<std::string> ListEntries(CDialog& dlg, int listId) {
    std::vector<std::string> entries;
    CListBox* list = dlg.GetListBox(listId);
    for (int i = 0; i < list->GetCount(); ++i)
        entries.push_back(list->GetText(i).ToUtf8());
    return entries;
}

// Sends the body in chunks of at most 4096 bytes and holds back those that start at or after free
// until go is true.
void ServeHeld(LoopbackServer& server, const std::string& path, std::shared_ptr<std::string> body,
               size_t free, std::function<bool()> go) {
    server.server().Get(
        path, [&server, body, free, go](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(
                body->size(), "application/octet-stream",
                [&server, body, free, go](size_t offset, size_t length, httplib::DataSink& sink) {
                    // Only a chunk's start is compared: with free at 5000, the chunk from 4096 to
                    // 8191 still goes out and the next one waits. Returning false breaks off the
                    // response when the hold ends without release.
                    if (offset >= free && !server.HoldUntil(go))
                        return false;
                    size_t chunk = std::min<size_t>(length, 4096);
                    return sink.write(body->data() + offset, chunk);
                });
        });
}
