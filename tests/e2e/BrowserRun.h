#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// What the whole-program browser tests share: a free port, a child in a process group of its own,
// and headless Chromium with the project's extension loaded, opening pages through its DevTools
// endpoint.

quint16 freePort();

// A page of the site keyword's domain that plays /file/quillo-clip.mp4 a moment after it has loaded,
// and again every few seconds with a new query, so the extension sees one of them however long its
// service worker takes to start. firstScript runs before that.
QByteArray playingPage(const QByteArray &firstScript = {});
bool listening(quint16 port);

// A child started in a process group of its own, ended with the whole group when the test is
// over: Chromium's helper processes go with it.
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

// Chromium, headless, with the extension as shipped pointed at capturePort. Empty program() when
// Chromium is not installed.
class Browser {
public:
    static QString program();

    explicit Browser(quint16 capturePort);
    // False (with the reason in error()) when the browser or its DevTools endpoint did not come up.
    bool start();
    // Opens url in a new tab.
    bool open(const QString &url);
    QString error() const { return m_error; }
    QString err() { return m_child ? m_child->err() : QString(); }

private:
    quint16 m_capturePort;
    QTemporaryDir m_extension;
    QTemporaryDir m_profile;
    std::unique_ptr<Child> m_child;
    quint16 m_devToolsPort = 0;
    QString m_error;
};
