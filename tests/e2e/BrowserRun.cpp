#include "BrowserRun.h"

#include "TestHttpServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>

#include <csignal>

#include <unistd.h>

quint16 freePort() {
    return TestHttpServer::unusedPort();
}

QByteArray playingPage(const QByteArray &firstScript) {
    return "<!doctype html><html><body><script>" + firstScript +
           "let n = 0;"
           "function play() {"
           "  const v = document.createElement('video');"
           "  v.muted = true; v.autoplay = true; v.src = '/file/quillo-clip.mp4?n=' + (n++);"
           "  document.body.append(v);"
           "}"
           "setTimeout(play, 1500); setInterval(play, 3000);"
           "</script></body></html>";
}

bool listening(quint16 port) {
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    return s.waitForConnected(200);
}

Child::Child(const QString &program, const QStringList &args, const QProcessEnvironment &env) {
    m_p.setProcessEnvironment(env);
    m_p.setChildProcessModifier([] { ::setsid(); });
    m_p.start(program, args);
    m_p.waitForStarted();
}

Child::~Child() {
    const auto pid = static_cast<pid_t>(m_p.processId());
    if (pid > 0) {
        ::kill(-pid, SIGTERM);
        if (!m_p.waitForFinished(5000)) {
            ::kill(-pid, SIGKILL);
            m_p.waitForFinished(5000);
        }
    }
}

QString Child::err() {
    m_err += QString::fromUtf8(m_p.readAllStandardError());
    return m_err;
}

namespace {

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

} // namespace

QString Browser::program() {
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

Browser::Browser(quint16 capturePort) : m_capturePort(capturePort) {}

bool Browser::start() {
    if (!copyExtension(m_extension.path(), m_capturePort)) {
        m_error = QStringLiteral("the extension could not be copied");
        return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_profile.path());
    // Pages are opened through the browser's DevTools endpoint (on 127.0.0.1) once the browser is
    // up: a page named on the command line is now and then never loaded when an extension is
    // loaded with it.
    m_child = std::make_unique<Child>(
        program(),
        QStringList{QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"),
                    QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
                    QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                    QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                    QStringLiteral("--user-data-dir=") + m_profile.path(),
                    QStringLiteral("--load-extension=") + m_extension.path(),
                    QStringLiteral("--disable-extensions-except=") + m_extension.path(),
                    QStringLiteral("--remote-debugging-port=0"), QStringLiteral("about:blank")},
        env);
    const QString activePort = m_profile.filePath(QStringLiteral("DevToolsActivePort"));
    if (!QTest::qWaitFor([&] { return QFileInfo(activePort).size() > 0; }, 30000)) {
        m_error = QStringLiteral("the browser's DevTools endpoint never came up");
        return false;
    }
    m_devToolsPort = devToolsPort(activePort);
    return m_devToolsPort != 0;
}

bool Browser::open(const QString &url) {
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), m_devToolsPort);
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
