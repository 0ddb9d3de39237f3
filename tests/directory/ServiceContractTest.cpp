#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "directory/BiblioDlg.h"
#include "directory/ServiceBase.h"
#include "platform/Thread.h"
#include "res/resource.h"
#include "tests/support/Clicks.h"
#include "tests/support/ServiceBaseForTesting.h"
#include "tests/support/Wait.h"
#include "tests/support/WindowTest.h"

namespace {

// The program against the real directory service: its usage report lands in
// the service's store, and the directory dialog shows that feed and adds it.
class ServiceContract : public WindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(store.isValid());
        service.setProgram(QUILLON_DIRECTORY_BINARY);
        // The service checks the reported feed, which is on loopback here.
        service.setArguments({"--listen", "127.0.0.1:0", "--db", store.filePath("directory.db"),
                              "--threads", "1", "--allow-private-feeds"});
        service.start();
        ASSERT_TRUE(service.waitForStarted());
        QRegularExpression listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
        QString log;
        ASSERT_TRUE(WaitUntil([&] {
            service.waitForReadyRead(10);
            log += QString::fromUtf8(service.readAllStandardError());
            auto match = listening.match(log);
            if (match.hasMatch())
                base = "http://127.0.0.1:" + match.captured(1).toStdString();
            return !base.empty();
        })) << log.toStdString();
        SetServiceBaseForTesting(base.c_str());

        server.server().Get("/feed.xml", [this](const httplib::Request&, httplib::Response& r) {
            // Windows-1252 on both sides, so the title's bytes travel unchanged.
            r.set_content(
                "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<rss><channel>\n"
                "<title>Caf\xE9 &amp; Co</title>\n<item><title>One</title>\n"
                "<enclosure url=\"" +
                    server.url("/one.mp3") + "\" type=\"audio/mpeg\"/></item>\n</channel></rss>\n",
                "application/rss+xml");
        });
        server.server().Get("/one.mp3", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("audio", "audio/mpeg");
        });
        server.Start();
        data.Write("podcast/podcast.txt", "300\n" + server.url("/feed.xml") + "\n");
        Open();
    }
    void TearDown() override {
        SetServiceBaseForTesting(DefaultServiceBase());
        service.terminate();
        EXPECT_TRUE(service.waitForFinished(10000));
        EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(service.exitCode(), 0);
    }

    QTemporaryDir store;
    QProcess service;
    std::string base;
};

TEST_F(ServiceContract, TheUsageReportReachesTheDirectoryDialog) {
    ClickEntry(Dlg(), IDC_FEED_LIST, 0);
    ClickControl(Dlg(), IDC_PODCAST);
    ASSERT_TRUE(WaitUntil([] { return AfxRunningWorkerThreads() == 0; }));
    EXPECT_EQ(data.Read("podcast/reg.txt"), "recorded\n");
    // Listed once the service has fetched the feed itself: the client's
    // fetch is the first, the service's the second.
    ASSERT_TRUE(server.WaitForHits("/feed.xml", 2));
    httplib::Client directory(base);
    ASSERT_TRUE(WaitUntil([&] {
        auto listing = directory.Get("/podcast/biblio.php?Nread=10");
        return listing && listing->body.find(server.url("/feed.xml")) != std::string::npos;
    }));

    // The dialog adds what it lists: the feed is then in the list twice.
    bool ran = false;
    modal.OnDialog(IDD_BIBLIO_DIALOG, [&](CDialog& d) {
        ran = true;
        EXPECT_EQ(ListEntries(d, IDC_BIBLIO_TITLES), std::vector<std::string>{"Caf\u00E9 & Co"});
        EXPECT_EQ(ListEntries(d, IDC_BIBLIO_URLS),
                  std::vector<std::string>{server.url("/feed.xml")});
        ClickEntry(d, IDC_BIBLIO_TITLES, 0);
        ClickControl(d, IDC_BIBLIO_ADD);
    });
    ClickControl(Dlg(), IDC_DIRECTORY);
    EXPECT_TRUE(ran);
    EXPECT_EQ(data.Read("podcast/biblio.txt"),
              "Caf\xE9 & Co\n" + server.url("/feed.xml") + "\nEND");
    EXPECT_EQ(ListEntries(Dlg(), IDC_FEED_LIST),
              (std::vector<std::string>{server.url("/feed.xml"), server.url("/feed.xml")}));
}

}  // namespace
