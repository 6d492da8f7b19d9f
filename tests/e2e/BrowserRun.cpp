#include "BrowserRun.h"

#include "TestHttpServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <utility>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

quint16 freePort() {
    return TestHttpServer::unusedPort();
}

QByteArray playingPage(const QByteArray &firstScript, const QByteArray &media) {
    return "<!doctype html><html><body><script>" + firstScript +
           "let n = 0;"
           "function play() {"
           "  const v = document.createElement('video');"
           "  v.muted = true; v.autoplay = true; v.src = '" +
           media +
           "?n=' + (n++);"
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

bool loopbackOnlyNetwork(QString *note) {
    // Threads started before keep the network they had; the tests open their sockets and start
    // their children from the thread that calls this.
    static const std::pair<bool, QString> outcome = []() -> std::pair<bool, QString> {
        if (::unshare(CLONE_NEWNET) != 0) {
            return {true, QStringLiteral("no network namespace of loopback only (unshare: %1); the browsers' "
                                         "own traffic is held back by their settings alone")
                              .arg(QString::fromLocal8Bit(std::strerror(errno)))};
        }
        // A new namespace's loopback is down, as "ip link set lo up" would find it.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq lo{};
        std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
        bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &lo) == 0;
        if (up) {
            lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
            up = ::ioctl(fd, SIOCSIFFLAGS, &lo) == 0;
        }
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0) {
            ::close(fd);
        }
        if (!up) {
            return {false,
                    QStringLiteral("a network namespace was made, but its loopback did not come up: ") + why};
        }
        return {true, QStringLiteral("the site, the program and the browser run in a network namespace of "
                                     "loopback only")};
    }();
    *note = outcome.second;
    return outcome.first;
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

// The port a browser's remote control listens on, from the first line of the file it writes.
quint16 portIn(const QString &file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? static_cast<quint16>(f.readLine().trimmed().toUInt()) : 0;
}

// Firefox's own traffic that a fresh profile would start (updates, telemetry, remote settings,
// studies, safe browsing lists, the captive portal and connectivity checks, push, first-run pages)
// is switched off; the unsigned add-on in the profile's extensions folder is installed and enabled
// without asking; Marionette picks a free port and names it in MarionetteActivePort.
constexpr const char *kFirefoxPrefs[][2] = {
    {"xpinstall.signatures.required", "false"},
    {"extensions.autoDisableScopes", "0"},
    {"marionette.port", "0"},
    {"app.update.auto", "false"},
    {"app.update.checkInstallTime", "false"},
    {"app.update.disabledForTesting", "true"},
    {"extensions.update.enabled", "false"},
    {"extensions.getAddons.cache.enabled", "false"},
    {"extensions.blocklist.enabled", "false"},
    {"extensions.systemAddon.update.enabled", "false"},
    {"browser.search.update", "false"},
    {"media.gmp-manager.updateEnabled", "false"},
    {"datareporting.policy.dataSubmissionEnabled", "false"},
    {"datareporting.healthreport.uploadEnabled", "false"},
    {"toolkit.telemetry.enabled", "false"},
    {"toolkit.telemetry.unified", "false"},
    {"toolkit.telemetry.archive.enabled", "false"},
    {"toolkit.telemetry.server", "\"\""},
    {"browser.ping-centre.telemetry", "false"},
    {"services.settings.server", "\"data:,#remote-settings-dummy/v1\""},
    {"app.normandy.enabled", "false"},
    {"app.normandy.api_url", "\"\""},
    {"app.shield.optoutstudies.enabled", "false"},
    {"browser.safebrowsing.malware.enabled", "false"},
    {"browser.safebrowsing.phishing.enabled", "false"},
    {"browser.safebrowsing.downloads.enabled", "false"},
    {"browser.safebrowsing.blockedURIs.enabled", "false"},
    {"browser.safebrowsing.update.enabled", "false"},
    {"network.captive-portal-service.enabled", "false"},
    {"network.connectivity-service.enabled", "false"},
    {"network.trr.mode", "5"},
    {"network.dns.disablePrefetch", "true"},
    {"network.prefetch-next", "false"},
    {"network.http.speculative-parallel-limit", "0"},
    {"dom.push.connection.enabled", "false"},
    {"browser.region.update.enabled", "false"},
    {"browser.region.network.url", "\"\""},
    {"geo.provider.network.url", "\"\""},
    {"browser.topsites.contile.enabled", "false"},
    {"browser.newtabpage.enabled", "false"},
    {"browser.newtabpage.activity-stream.feeds.system.topstories", "false"},
    {"browser.newtabpage.activity-stream.feeds.telemetry", "false"},
    {"browser.shell.checkDefaultBrowser", "false"},
    {"browser.startup.homepage_override.mstone", "\"ignore\""},
    {"browser.startup.page", "0"},
    {"startup.homepage_welcome_url", "\"about:blank\""},
    {"datareporting.policy.firstRunURL", "\"\""},
    {"browser.aboutwelcome.enabled", "false"},
    {"browser.sessionstore.resume_from_crash", "false"},
};

bool writeFirefoxProfile(const QString &profile, const QString &extension) {
    QFile prefs(profile + QStringLiteral("/user.js"));
    if (!prefs.open(QIODevice::WriteOnly)) {
        return false;
    }
    for (const auto &pref : kFirefoxPrefs) {
        prefs.write(QByteArray("user_pref(\"") + pref[0] + "\", " + pref[1] + ");\n");
    }
    prefs.close();
    // Firefox installs what lies in the profile's extensions folder as <gecko id>.xpi, a zip with
    // manifest.json at its top: the form scripts/package.sh ships.
    QFile manifest(extension + QStringLiteral("/manifest.json"));
    if (!manifest.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QString id = QJsonDocument::fromJson(manifest.readAll())
                           .object()[QStringLiteral("browser_specific_settings")]
                           .toObject()[QStringLiteral("gecko")]
                           .toObject()[QStringLiteral("id")]
                           .toString();
    const QString folder = profile + QStringLiteral("/extensions");
    if (id.isEmpty() || !QDir().mkpath(folder)) {
        return false;
    }
    QProcess zip;
    zip.setWorkingDirectory(extension);
    zip.start(QStringLiteral(VIDTRAWL_CMAKE_COMMAND),
              QStringList{QStringLiteral("-E"), QStringLiteral("tar"), QStringLiteral("cf"),
                          folder + QLatin1Char('/') + id + QStringLiteral(".xpi"),
                          QStringLiteral("--format=zip")} +
                  QDir(extension).entryList(QDir::Files));
    return zip.waitForFinished(30000) && zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0;
}

// One Marionette message, "<length>:<JSON>", off the connection (what has come of the next stays in
// pending). Null when none came in time.
QJsonDocument marionetteMessage(QTcpSocket &s, QByteArray &pending) {
    QJsonDocument message;
    const bool came = QTest::qWaitFor(
        [&] {
            pending += s.readAll();
            const qsizetype colon = pending.indexOf(':');
            const qsizetype length = colon < 0 ? -1 : pending.left(colon).toLongLong();
            if (length < 0 || pending.size() < colon + 1 + length) {
                return false;
            }
            message = QJsonDocument::fromJson(pending.mid(colon + 1, length));
            pending.remove(0, colon + 1 + length);
            return true;
        },
        30000);
    return came ? message : QJsonDocument();
}

// Sends a Marionette command and waits for its answer, [1, id, error, result]; the error is null
// when the command went through. Empty text then, the answer otherwise.
QString marionetteCommand(QTcpSocket &s, QByteArray &pending, int id, const QString &name,
                          const QJsonObject &parameters) {
    const QByteArray command =
        QJsonDocument(QJsonArray{0, id, name, parameters}).toJson(QJsonDocument::Compact);
    s.write(QByteArray::number(command.size()) + ':' + command);
    const QJsonDocument reply = marionetteMessage(s, pending);
    const QJsonArray answer = reply.array();
    if (answer.size() == 4 && answer[1].toInt() == id && answer[2].isNull()) {
        return {};
    }
    return name + QStringLiteral(": ") +
           (reply.isNull() ? QStringLiteral("no answer")
                           : QString::fromUtf8(reply.toJson(QJsonDocument::Compact)));
}

} // namespace

QString Browser::program(BrowserKind kind) {
    return QStandardPaths::findExecutable(kind == BrowserKind::Chromium ? QStringLiteral("chromium")
                                                                        : QStringLiteral("firefox-esr"));
}

Browser::Browser(quint16 capturePort, BrowserKind kind) : m_kind(kind), m_capturePort(capturePort) {}

bool Browser::start() {
    if (!copyExtension(m_extension.path(), m_capturePort)) {
        m_error = QStringLiteral("the extension could not be copied");
        return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_profile.path());
    return m_kind == BrowserKind::Chromium ? startChromium(env) : startFirefox(env);
}

bool Browser::open(const QString &url) {
    return m_kind == BrowserKind::Chromium ? openInChromium(url) : openInFirefox(url);
}

bool Browser::startChromium(const QProcessEnvironment &env) {
    // Pages are opened through the browser's DevTools endpoint (on 127.0.0.1) once the browser is
    // up: a page named on the command line is now and then never loaded when an extension is
    // loaded with it. Even with its background networking off, Chromium looks up Google's update,
    // account and extension update hosts; with no host name resolved but to itself, none of that
    // leaves the machine.
    m_child = std::make_unique<Child>(
        program(BrowserKind::Chromium),
        QStringList{QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"),
                    QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
                    QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                    QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                    QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"),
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
    m_remotePort = portIn(activePort);
    return m_remotePort != 0;
}

bool Browser::startFirefox(QProcessEnvironment env) {
    if (!writeFirefoxProfile(m_profile.path(), m_extension.path())) {
        m_error = QStringLiteral("the Firefox profile with the extension could not be made");
        return false;
    }
    env.insert(QStringLiteral("MOZ_CRASHREPORTER_DISABLE"), QStringLiteral("1"));
    // A release build reads services.settings.server only with this set; otherwise it asks
    // Mozilla's remote settings server whatever the profile says.
    env.insert(QStringLiteral("MOZ_REMOTE_SETTINGS_DEVTOOLS"), QStringLiteral("1"));
    m_child = std::make_unique<Child>(program(BrowserKind::Firefox),
                                      QStringList{QStringLiteral("--headless"), QStringLiteral("--no-remote"),
                                                  QStringLiteral("--marionette"), QStringLiteral("--profile"),
                                                  m_profile.path(), QStringLiteral("about:blank")},
                                      env);
    const QString activePort = m_profile.filePath(QStringLiteral("MarionetteActivePort"));
    if (!QTest::qWaitFor([&] { return QFileInfo(activePort).size() > 0; }, 30000)) {
        m_error = QStringLiteral("the browser's Marionette port never came up");
        return false;
    }
    m_remotePort = portIn(activePort);
    return m_remotePort != 0;
}

bool Browser::openInChromium(const QString &url) {
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), m_remotePort);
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

bool Browser::openInFirefox(const QString &url) {
    // A session of its own for each page: it ends with the connection, and the page stays.
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), m_remotePort);
    if (!s.waitForConnected(5000)) {
        m_error = QStringLiteral("Marionette: no connection");
        return false;
    }
    QByteArray pending;
    if (marionetteMessage(s, pending).object().value(QStringLiteral("marionetteProtocol")).toInt() < 3) {
        m_error = QStringLiteral("Marionette: no greeting");
        return false;
    }
    m_error = marionetteCommand(s, pending, 1, QStringLiteral("WebDriver:NewSession"), {});
    if (m_error.isEmpty()) {
        m_error = marionetteCommand(s, pending, 2, QStringLiteral("WebDriver:Navigate"),
                                    {{QStringLiteral("url"), url}});
    }
    return m_error.isEmpty();
}
