#pragma once

#include "TestHttpServer.h"
#include "support/MainWindowFixture.h"
#include "support/MessageBoxSpy.h"
#include "ui/forms/OptionsHost.h"
#include "ui/forms/frmMain.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>
#include <memory>

class frmDownload;

// A loaded main window on a private settings file and download folder, a test HTTP server that
// also serves generated media clips, and the encoder front beside the test program.
class JobsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Runs before the main window loads, after the settings were copied (a test's own settings).
    virtual void beforeLoad() {}

    // Clips made once per test process with FFmpeg's test sources.
    static QString clipFolder();
    static QString shortClip(); // "clip.flv": 2 s, small
    static QString longClip();  // "long.flv": long enough to stop while it converts

    QString url(const std::string &path) const { return QString::fromStdString(server.url(path)); }
    // Offers url in a new-download dialog, as a detection would.
    frmDownload *offer(const QString &url);
    // Offers url and presses "Download" with the given format (empty: the proposed one).
    QString download(const QString &url, const QString &format = QString());

    QString status(const QString &key) const;
    // Every Status text a row has shown, in order (conversions run inside a wait, so a poll
    // would miss the texts they show on the way).
    QStringList history(const QString &key) const { return m_history.value(key); }
    // Runs action once, from inside the program's event handling, when a row of key first shows
    // a Status containing part (as a user's click would arrive while a job works).
    void onStatus(const QString &key, const QString &part, std::function<void()> action);
    bool waitFor(const std::function<bool()> &condition, int ms = 30000);
    bool waitForStatus(const QString &key, const QString &part, int ms = 30000);
    void select(const QString &key);
    // A right press and release in the middle of the row (or at a point of the list's viewport),
    // as a person clicks.
    void rightClick(const QString &key);
    void rightClickAt(const QPoint &point);

    QTemporaryDir dir; // room for the tests' own files
    TestHttpServer server;
    MessageBoxSpy boxes;
    MainWindowFixture fx{QStringLiteral(".flv;.mp4;.mp3;")};
    std::unique_ptr<OptionsHost> &options = fx.options;
    std::unique_ptr<frmMain> &main = fx.main;
    std::unique_ptr<JobEngine> &engine = fx.engine;
    const QString programFolder = fx.folder();
    const QString downloads = fx.downloads();

private:
    QHash<QString, QStringList> m_history;
    struct Trigger {
        QString key;
        QString part;
        std::function<void()> action;
    };
    QList<Trigger> m_triggers;
};
