// Web previews: a saved link's page comes from a server on this machine, a
// local page is shown without its scripts and without reaching anything.
#include "ui/preview/web_preview.h"

#include "ui/preview/preview_pane.h"
#include "ui/shell/isolated_shell.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <map>

using namespace orvane;

namespace {

// The engine starts its own processes on first use: slow on a loaded machine.
constexpr int kPageMillis = 60000;

// A web server on the loopback address that serves one page and counts what it is asked for.
class LoopbackServer {
public:
    // Listens on a free port chosen by the system. Requests are answered through signals on the
    // test's own thread, so the server responds only while the test is running the event loop, as
    // it does in its waits.
    LoopbackServer() {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                // Passing the socket as context ties the handler's life to it, so the captured
                // pointer is not used after the socket is gone.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    // The request line reads like "GET /page HTTP/1.1", so the second piece
                    // between spaces is the path; a malformed request gives an empty path.
                    const QByteArray path = request.split(' ').value(1);
                    // Counted before the answer is chosen, so requests that end in 404 count as
                    // well.
                    ++asked_[path.toStdString()];
                    const QByteArray body = path == "/page" ? "<html><head><title>Harbour tides</title></head>"
                                                              "<body><h1>High water 06:12</h1></body></html>"
                                                            : "";
                    socket->write("HTTP/1.1 " + QByteArray(body.isEmpty() ? "404 Not Found" : "200 OK") +
                                  "\r\nContent-Type: text/html\r\nContent-Length: " + QByteArray::number(body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + body);
                    // Closing waits until the pending reply has been written, so the body is not
                    // cut short.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString url(const char* path) const { return "http://127.0.0.1:" + QString::number(server_.serverPort()) + path; }
    // Looks the path up without inserting it, as a const method must; a path that was not
    // requested gives 0.
    int asked(const std::string& path) const { return asked_.count(path) ? asked_.at(path) : 0; }
    // Sums over all paths, so a request the test did not foresee shows up too.
    int askedAtAll() const {
        int total = 0;
        for (const auto& [path, count] : asked_) total += count;
        return total;
    }

private:
    QTcpServer server_;
    std::map<std::string, int> asked_;
};

class WebPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // When this does not return early, the test body does not run: a failure or a skip raised
        // in SetUp ends the test here.
        if (WebPreview::available()) return;
        // The run under a real X server requires them; elsewhere (no OpenGL) they cannot show.
        if (qEnvironmentVariableIsSet("ORVANE_TEST_REQUIRE_WEB")) FAIL() << "web previews are unavailable (see the log)";
        GTEST_SKIP() << "web previews are unavailable on this display (no OpenGL, or no engine module; see the log)";
    }
};

// For the superuser the engine's sandbox (which refuses to start as root) is
// turned off in the environment as the program starts, before any thread
// runs: added when the first web preview opened, the variable could move the
// environment under another thread's getenv.
TEST(WebEngineSandbox, IsTurnedOffForTheSuperuserBeforeAnyPreviewOpens) {
    // The test opens no preview itself, so the variable has to be there from the program's start.
    if (::geteuid() != 0) GTEST_SKIP() << "not run as the superuser, for whom the sandbox stays on";
    EXPECT_NE(std::getenv("QTWEBENGINE_DISABLE_SANDBOX"), nullptr);
}

TEST_F(WebPreviewTest, ALinkedPageLoadsOnceAndAZoomChangeDoesNotLoadItAgain) {
    LoopbackServer server;
    WebPreview preview(QUrl(server.url("/page")), WebViewHost::Content::webPage, 100);
    preview.resize(800, 600);
    preview.show();
    // Waits for a load to finish, whether it succeeded or not; success is checked separately, so a
    // failed load is reported as such and not as a timeout.
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview.loadsFinished() > 0; }, kPageMillis));
    EXPECT_TRUE(preview.lastLoadOk());
    EXPECT_EQ(preview.view()->title(), "Harbour tides");
    EXPECT_EQ(server.asked("/page"), 1);

    preview.setZoomPercent(150);
    // There is no event to wait for when nothing should happen, so the test gives an unwanted
    // reload half a second to reach the server.
    QTest::qWait(500);
    EXPECT_EQ(server.asked("/page"), 1);
    EXPECT_EQ(preview.loadsFinished(), 1);
}

TEST_F(WebPreviewTest, ALocalPageRunsNoScriptAndReachesNeitherTheNetworkNorOtherFiles) {
    LoopbackServer server;
    QTemporaryDir folder;
    QFile secret(folder.filePath("secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("private");
    // Closed here, and the page likewise below, so that the contents are on disk before the engine
    // opens them.
    secret.close();
    QFile page(folder.filePath("page.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    // Each forbidden act would leave a trace: the script would change the title, and the
    // stylesheet or the image would raise the server's count. The frame points at the neighbouring
    // file by a relative path.
    page.write(("<html><head><title>Untouched</title>"
                "<script>document.title = 'script ran';</script>"
                "<link rel=stylesheet href='" + server.url("/style.css") + "'></head>"
                "<body><img src='" + server.url("/pixel.png") + "'><iframe src='secret.txt'></iframe>"
                "<p>Local page</p></body></html>").toUtf8());
    page.close();

    WebPreview preview(QUrl::fromLocalFile(page.fileName()), WebViewHost::Content::localFile, 100);
    preview.resize(800, 600);
    preview.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview.loadsFinished() > 0; }, kPageMillis));
    // Leaves time for requests that might start only after the load is reported finished.
    QTest::qWait(300);
    EXPECT_EQ(preview.view()->title(), "Untouched");
    EXPECT_EQ(server.askedAtAll(), 0);
}

TEST_F(WebPreviewTest, ThePaneShowsLinksAndWebPagesInTheWebViewAndWebArchivesAsFiles) {
    IsolatedShell app;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app.window()));
    // Only the address taken from the shortcut is compared, so nothing needs to answer on that
    // port.
    const std::string link = app.writeFile("Tides.url", "[InternetShortcut]\r\nURL=http://127.0.0.1:9/page\r\n");
    const std::string html = app.writeFile("notes.html", "<p>notes</p>");
    const std::string archive = app.writeFile("saved.webarchive", "bplist00");
    app.window().importItems({link, html, archive}, std::nullopt);
    app.model().setSelection(SidebarItem::all());
    ASSERT_TRUE(settles([&] { return app.model().records().size() == 3u; }));
    PreviewPane& pane = *app.window().previewPane();
    std::map<std::string, std::int64_t> ids;
    // Rows are looked up by name because the ids are assigned during the import and their order is
    // not relied on.
    for (const RecordItem& row : app.model().records()) ids[row.name] = row.id;
    // Selects the named record and waits for a web view in the pane. It returns null if none
    // appears in time, which is why callers assert the result before using it.
    auto webShown = [&](const std::string& name) -> WebPreview* {
        app.model().setSelectedRecordIDs({ids[name]});
        WebPreview* web = nullptr;
        settles([&] { return (web = qobject_cast<WebPreview*>(pane.preview())) != nullptr; });
        return web;
    };
    WebPreview* web = webShown("Tides.url");
    ASSERT_TRUE(web);
    EXPECT_EQ(web->url(), QUrl("http://127.0.0.1:9/page"));
    web = webShown("notes.html");
    ASSERT_TRUE(web);
    EXPECT_EQ(web->url(), QUrl::fromLocalFile(QString::fromStdString(html)));
    app.model().setSelectedRecordIDs({ids["saved.webarchive"]});
    // The pane may still hold the web view of notes.html or be empty for a moment, so the wait
    // asks for a preview that exists and is of another class.
    ASSERT_TRUE(settles([&] { return pane.preview() && !qobject_cast<WebPreview*>(pane.preview()); }));
    // The kind is still webPage, so the kind alone does not decide whether the web view is used.
    EXPECT_EQ(pane.preview()->kind(), PreviewKind::webPage) << "a web archive is shown as a file";
}

}  // namespace
