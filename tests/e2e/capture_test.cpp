// The whole capture road, as a user meets it: headless Chromium with the extension loaded opens a
// page of the project's test server that plays a video; the running program offers that video for download.
#include "TestHttpServer.h"
#include "support/ProgramFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <unistd.h>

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
           page.write("<!doctype html><html><body><script>"
                      "fetch('http://127.0.0.1:" +
                      QByteArray::number(capturePort) +
                      "/capture', {method: 'POST', mode: 'no-cors', headers: {'Content-Type': 'text/plain'},"
                      " body: 'GET /file/quillo-forged.mp4 HTTP/1.1\\r\\nHost: 127.0.0.1:" +
                      QByteArray::number(sitePort) +
                      "\\r\\n\\r\\n'}).catch(() => {});"
                      "let n = 0;"
                      "function play() {"
                      "  const v = document.createElement('video');"
                      "  v.muted = true; v.autoplay = true; v.src = '/file/quillo-clip.mp4?n=' + (n++);"
                      "  document.body.append(v);"
                      "}"
                      "setTimeout(play, 1500); setInterval(play, 3000);"
                      "</script></body></html>") > 0 &&
           clip.open(QIODevice::WriteOnly) && clip.write(QByteArray(kClipSize, '\0')) == kClipSize;
}

QString requestLines(const TestHttpServer &server) {
    QStringList lines;
    for (const TestHttpServer::Request &r : server.requests()) {
        lines << QString::fromStdString(r.method + " " + r.target);
    }
    return lines.join(QLatin1Char('\n'));
}

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

bool listening(quint16 port) {
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    return s.waitForConnected(200);
}

// A child started in a process group of its own, ended with the whole group when the test is
// over: Chromium's helper processes go with it.
class Child {
public:
    Child(const QString &program, const QStringList &args, const QProcessEnvironment &env) {
        m_p.setProcessEnvironment(env);
        m_p.setChildProcessModifier([] { ::setsid(); });
        m_p.start(program, args);
        m_p.waitForStarted();
    }
    ~Child() {
        const auto pid = static_cast<pid_t>(m_p.processId());
        if (pid > 0) {
            ::kill(-pid, SIGTERM);
            if (!m_p.waitForFinished(5000)) {
                ::kill(-pid, SIGKILL);
                m_p.waitForFinished(5000);
            }
        }
    }
    QProcess &process() { return m_p; }
    // Everything the child wrote to stderr so far.
    QString err() {
        m_err += QString::fromUtf8(m_p.readAllStandardError());
        return m_err;
    }

private:
    QProcess m_p;
    QString m_err;
};

// The extension as shipped, pointed at the capture port of this run.
bool copyExtension(const QString &to, quint16 port) {
    const QString from = QStringLiteral(VIDTRAWL_SOURCE_DIR "/extension");
    QDirIterator it(from, QDir::Files);
    while (it.hasNext()) {
        const QString src = it.next();
        if (!QFile::copy(src, to + QLatin1Char('/') + it.fileName())) {
            return false;
        }
    }
    QFile config(to + QStringLiteral("/config.js"));
    if (!config.open(QIODevice::ReadOnly)) {
        return false;
    }
    QByteArray text = config.readAll();
    config.close();
    text.replace("= 17841;", "= " + QByteArray::number(port) + ';');
    return config.open(QIODevice::WriteOnly | QIODevice::Truncate) && config.write(text) == text.size();
}

// The port the browser's DevTools endpoint listens on, from the first line of its file.
quint16 devToolsPort(const QString &activePortFile) {
    QFile f(activePortFile);
    return f.open(QIODevice::ReadOnly) ? static_cast<quint16>(f.readLine().trimmed().toUInt()) : 0;
}

// Opens url in a new tab through the DevTools endpoint.
bool openPage(quint16 port, const QString &url) {
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!s.waitForConnected(5000)) {
        return false;
    }
    s.write("PUT /json/new?" + url.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    QByteArray reply;
    const bool answered = QTest::qWaitFor(
        [&] {
            reply += s.readAll();
            return reply.contains("\r\n\r\n");
        },
        10000);
    return answered && reply.startsWith("HTTP/1.1 200");
}

TEST(Capture, VideoPlayedInChromiumIsOfferedForDownload) {
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty()) {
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

    QTemporaryDir extension;
    QTemporaryDir profile;
    ASSERT_TRUE(copyExtension(extension.path(), capturePort));
    QProcessEnvironment browserEnv = QProcessEnvironment::systemEnvironment();
    browserEnv.insert(QStringLiteral("HOME"), profile.path());
    // The page is opened through the browser's DevTools endpoint (on 127.0.0.1) once the browser is
    // up: a page named on the command line is now and then never loaded when an extension is
    // loaded with it.
    Child browser(chromium,
                  {QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"),
                   QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
                   QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                   QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                   QStringLiteral("--user-data-dir=") + profile.path(),
                   QStringLiteral("--load-extension=") + extension.path(),
                   QStringLiteral("--disable-extensions-except=") + extension.path(),
                   QStringLiteral("--remote-debugging-port=0"), QStringLiteral("about:blank")},
                  browserEnv);
    const QString activePort = profile.filePath(QStringLiteral("DevToolsActivePort"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(activePort).size() > 0; }, 30000))
        << browser.err().toStdString();
    ASSERT_TRUE(openPage(devToolsPort(activePort), siteUrl("/file/quillo-watch.html")))
        << browser.err().toStdString();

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
