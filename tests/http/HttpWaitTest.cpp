#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/Http.h"
#include "platform/UiThread.h"
#include "tests/http/HttpTestSupport.h"
#include "tests/support/LoopbackServer.h"

namespace {

// Clears the closing mark however a test leaves.
struct ShutdownScope {
    ShutdownScope() { BeginShutdown(); }
    ~ShutdownScope() { EndShutdown(); }
    ShutdownScope(const ShutdownScope&) = delete;
    ShutdownScope& operator=(const ShutdownScope&) = delete;
};

class HttpWaitTest : public HttpTest {
protected:
    // /held sends the headers and the first part of the body, then holds the
    // rest until `release` or the end of the test. /late holds even the
    // headers.
    void SetUp() override {
        m_origin.server().Get("/held", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(2 * kHeadBytes, "audio/mpeg",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         return Held(offset, sink);
                                     });
        });
        m_origin.server().Get("/late", [this](const httplib::Request&, httplib::Response& res) {
            const bool released = m_origin.HoldUntil([this] { return release.load(); });
            res.status = released ? 200 : 503;
            res.set_content("late", "text/plain");
        });
        m_origin.Start();
    }

    bool Held(size_t offset, httplib::DataSink& sink) {
        const std::string body = PatternBody(2 * kHeadBytes);
        if (offset == 0) {
            sink.write(body.data(), kHeadBytes);
            return true;
        }
        if (onHeld)
            onHeld();
        if (!m_origin.HoldUntil([this] { return release.load(); }))
            return false;  // drops the connection
        sink.write(body.data() + kHeadBytes, kHeadBytes);
        return true;
    }

    std::string url(const char* path) const { return m_origin.url(path); }

    // Whole blocks: a read waits until its block is full.
    static constexpr size_t kHeadBytes = 2 * 4096;
    std::atomic<bool> release{false};
    std::function<void()> onHeld;  // runs on the server once the body is held
    LoopbackServer m_origin;
};

TEST_F(HttpWaitTest, AbortFlagEndsAWaitingRead) {
    std::atomic<int> abort{0};
    std::atomic<bool> headTaken{false};
    // The server raises the flag only once the reader has the first part,
    // so the read that follows has to notice it while it waits.
    onHeld = [&] {
        m_origin.HoldUntil([&] { return headTaken.load(); });
        abort = 1;
    };
    HttpChain chain(url("/held"));
    ASSERT_TRUE(chain.Send()) << chain.sendError();
    std::string body;
    char buffer[4096];
    while (body.size() < kHeadBytes) {
        DWORD got = 0;
        ASSERT_TRUE(InternetReadFile(chain.request(), buffer, sizeof buffer, &got, &abort));
        ASSERT_GT(got, 0u);
        body.append(buffer, got);
    }
    headTaken = true;
    DWORD got = 7;
    EXPECT_FALSE(InternetReadFile(chain.request(), buffer, sizeof buffer, &got, &abort));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
}

TEST_F(HttpWaitTest, ShutdownEndsAWaitingReadOnAWorkerThread) {
    std::atomic<bool> waiting{false};
    DWORD error = 0;
    std::string body;
    std::thread worker([&] {
        HttpChain chain(url("/held"));
        if (!chain.Send())
            return;
        char buffer[4096];
        while (body.size() < kHeadBytes) {
            DWORD got = 0;
            if (!InternetReadFile(chain.request(), buffer, sizeof buffer, &got))
                return;
            body.append(buffer, got);
        }
        waiting = true;
        DWORD got = 0;
        if (!InternetReadFile(chain.request(), buffer, sizeof buffer, &got))
            error = GetLastError();
    });
    const bool reached = m_origin.HoldUntil([&] { return waiting.load(); });
    {
        ShutdownScope closing;
        worker.join();
    }
    ASSERT_TRUE(reached);
    EXPECT_EQ(body.size(), kHeadBytes);
    EXPECT_EQ(error, ERROR_INTERNET_OPERATION_CANCELLED);
}

TEST_F(HttpWaitTest, ShutdownEndsAWaitingSendOnAWorkerThread) {
    bool sent = true;
    DWORD error = 0;
    std::thread worker([&] {
        HttpChain chain(url("/late"));
        sent = chain.Send();
        error = chain.sendError();
    });
    const bool reached = m_origin.WaitForHits("/late", 1);
    {
        ShutdownScope closing;
        worker.join();
    }
    ASSERT_TRUE(reached);
    EXPECT_FALSE(sent);
    EXPECT_EQ(error, ERROR_INTERNET_OPERATION_CANCELLED);
}

TEST_F(HttpWaitTest, UiThreadCarriesOnThroughShutdown) {
    release = true;
    ShutdownScope closing;
    const Fetched fetched = Fetch(url("/held"));
    ASSERT_TRUE(fetched.sent) << fetched.sendError;
    EXPECT_TRUE(fetched.read.complete) << fetched.read.error;
    EXPECT_TRUE(fetched.read.body == PatternBody(2 * kHeadBytes));
}

// The server holds each reply until an event posted to the UI thread has run,
// so send and read finish only if they let the UI thread's events through
// while they wait.
TEST_F(HttpWaitTest, UiThreadEventsRunWhileSendAndReadWait) {
    ASSERT_TRUE(IsUiThread());
    const auto releaseFromUi = [this] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this] { release = true; }, Qt::QueuedConnection);
    };

    releaseFromUi();
    HttpChain late(url("/late"));
    ASSERT_TRUE(late.Send()) << late.sendError();
    EXPECT_EQ(HttpQueryStatusCode(late.request()), 200u);
    EXPECT_EQ(ReadBody(late.request()).body, "late");

    release = false;
    onHeld = releaseFromUi;
    HttpChain held(url("/held"));
    ASSERT_TRUE(held.Send()) << held.sendError();
    const BodyRead read = ReadBody(held.request());
    EXPECT_TRUE(read.complete) << read.error;
    EXPECT_TRUE(read.body == PatternBody(2 * kHeadBytes));
}

}  // namespace
