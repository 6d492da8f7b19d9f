#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// What the whole-program browser tests share: a free port, a child in a process group of its own,
// a network of loopback only, and a headless browser (Chromium or Firefox ESR) with the project's
// extension installed, opening pages through its remote control endpoint.

quint16 freePort();

// A page of the site keyword's domain that plays media (a path of its site) a moment after it has
// loaded, and again every few seconds with a new query, so the extension sees one of them however
// long its background takes to start. firstScript runs before that.
QByteArray playingPage(const QByteArray &firstScript = {}, const QByteArray &media = "/file/quillo-clip.mp4");
bool listening(quint16 port);

// Moves this process's thread into a network namespace of its own whose only interface is
// loopback, once: the sockets it opens and the children it starts from then on (a test server, the
// program, a browser) reach each other and nothing else, so a browser's own background traffic
// goes nowhere. That takes root; without it (or without unshare) nothing changes. note says which
// it was. False only when the namespace was made but its loopback could not be brought up, which
// leaves this process without a network.
bool loopbackOnlyNetwork(QString *note);

// A child started in a process group of its own, ended with the whole group when the test is
// over: a browser's helper processes go with it.
class Child {
public:
    Child(const QString &program, const QStringList &args, const QProcessEnvironment &env);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    QProcess &process() { return m_p; }
    // Everything the child wrote to stderr so far.
    QString err();

private:
    QProcess m_p;
    QString m_err;
};

enum class BrowserKind { Chromium, Firefox };

// A browser, headless, in a fresh profile, with the extension as shipped pointed at capturePort:
// Chromium loads the unpacked folder; Firefox ESR has it installed as the unsigned .xpi a user
// installs. Pages are opened through Chromium's DevTools endpoint or Firefox's Marionette port.
class Browser {
public:
    // The browser's executable; empty when it is not installed.
    static QString program(BrowserKind kind = BrowserKind::Chromium);

    explicit Browser(quint16 capturePort, BrowserKind kind = BrowserKind::Chromium);
    // False (with the reason in error()) when the browser or its remote control did not come up.
    bool start();
    // Opens url: in a new tab (Chromium), in the window's tab (Firefox).
    bool open(const QString &url);
    QString error() const { return m_error; }
    QString err() { return m_child ? m_child->err() : QString(); }

private:
    bool startChromium(const QProcessEnvironment &env);
    bool startFirefox(QProcessEnvironment env);
    bool openInChromium(const QString &url);
    bool openInFirefox(const QString &url);

    BrowserKind m_kind;
    quint16 m_capturePort;
    QTemporaryDir m_extension;
    QTemporaryDir m_profile;
    std::unique_ptr<Child> m_child;
    quint16 m_remotePort = 0; // DevTools or Marionette
    QString m_error;
};
