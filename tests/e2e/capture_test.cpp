// The whole capture road, as a user meets it: headless Chromium with the extension loaded opens a
// page of the project's test server that plays a video; the running program offers that video for download.
#include "BrowserRun.h"
#include "TestHttpServer.h"
#include "support/ProgramFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr qint64 kClipSize = 700000; // above the delivered 10 s limit of a video (597330 bytes)

// The monitored site's page and its video, served from a folder by the test server. The page adds
// its video a moment after it has loaded, and again every few seconds with a new query, so the
// extension sees one of them however long its service worker takes to start. As it loads, it also
// tries to post a forged capture to the capture service, as any web page could.
bool writeSite(const QString &folder, quint16 capturePort, quint16 sitePort) {
    QFile page(folder + QStringLiteral("/quillo-watch.html"));
    QFile clip(folder + QStringLiteral("/quillo-clip.mp4"));
    return page.open(QIODevice::WriteOnly) &&
           page.write(playingPage("fetch('http://127.0.0.1:" + QByteArray::number(capturePort) +
                                  "/capture', {method: 'POST', mode: 'no-cors', headers: {'Content-Type': "
                                  "'text/plain'}, body: 'GET /file/quillo-forged.mp4 HTTP/1.1\\r\\nHost: "
                                  "127.0.0.1:" +
                                  QByteArray::number(sitePort) + "\\r\\n\\r\\n'}).catch(() => {});")) > 0 &&
           clip.open(QIODevice::WriteOnly) && clip.write(QByteArray(kClipSize, '\0')) == kClipSize;
}

QString requestLines(const TestHttpServer &server) {
    QStringList lines;
    for (const TestHttpServer::Request &r : server.requests()) {
        lines << QString::fromStdString(r.method + " " + r.target);
    }
    return lines.join(QLatin1Char('\n'));
}

TEST(Capture, VideoPlayedInChromiumIsOfferedForDownload) {
    if (Browser::program().isEmpty()) {
        GTEST_SKIP()
            << "Chromium is not installed (Debian: apt-get install chromium, which scripts/setup.sh does); "
               "the browser run cannot take place here";
    }
    const quint16 capturePort = freePort();
    ASSERT_NE(capturePort, 0);
    QTemporaryDir siteFolder;
    TestHttpServer site;
    site.setFileRoot(siteFolder.path().toStdString());
    ASSERT_TRUE(site.start());
    ASSERT_TRUE(writeSite(siteFolder.path(), capturePort, site.port()));
    auto siteUrl = [&](const char *path) { return QString::fromStdString(site.url(path)); };

    ProgramFolder pf;
    ASSERT_TRUE(pf.isValid());
    QProcessEnvironment env = pf.environment();
    env.insert(QStringLiteral("VIDTRAWL_CAPTURE_PORT"), QString::number(capturePort));
    env.insert(QStringLiteral("VIDTRAWL_REPORT_OFFERS"), QStringLiteral("1"));
    Child program(pf.executable(), {}, env);
    // Capture starts two seconds after the main window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return listening(capturePort); }, 20000))
        << program.err().toStdString();
    // By now the main window is up: the program runs from its own folder, whatever folder it was
    // started from, and without VBPCAP.DLL.
    ASSERT_FALSE(QFile::exists(pf.file(QStringLiteral("VBPCAP.DLL"))));
    EXPECT_EQ(
        QFileInfo(QStringLiteral("/proc/%1/cwd").arg(program.process().processId())).canonicalFilePath(),
        QFileInfo(pf.path()).canonicalFilePath());

    Browser browser(capturePort);
    ASSERT_TRUE(browser.start()) << browser.error().toStdString() << "\n" << browser.err().toStdString();
    ASSERT_TRUE(browser.open(siteUrl("/file/quillo-watch.html"))) << browser.err().toStdString();

    const QString offer = QStringLiteral("Offer[File Size:0.67MB] ") + siteUrl("/file/quillo-clip.mp4?n=");
    const bool offered = QTest::qWaitFor([&] { return program.err().contains(offer); }, 60000);
    EXPECT_TRUE(offered) << "program stderr:\n"
                         << program.err().toStdString() << "\nrequests to the site:\n"
                         << requestLines(site).toStdString() << "\nbrowser stderr:\n"
                         << browser.err().toStdString();
    EXPECT_EQ(program.process().state(), QProcess::Running);
    // The page's own post was refused: its URL was never probed, so never fetched from the site.
    EXPECT_FALSE(requestLines(site).contains(QStringLiteral("quillo-forged")))
        << requestLines(site).toStdString();
    EXPECT_FALSE(program.err().contains(QStringLiteral("quillo-forged")));
}

} // namespace
