/*
 * Tests the main window through MainWindowFixture, which loads frmMain together with an
 * OptionsHost, a detection object and a job engine whose workers come from FakeWorkers.
 * MessageBoxSpy records every message box shown and gives the answer a test sets beforehand. Each
 * test starts from a loaded window, because SetUp asserts the load. It then acts through the
 * window's or options form's handlers and checks the shared state: the download folder, the site
 * and type lists, capture, the job limit, the autostart entry and what exit does while jobs run.
 */
#include "core/platform/Autostart.h"
#include "support/FakeWorkers.h"
#include "support/MainWindowFixture.h"
#include "support/MessageBoxSpy.h"
#include "ui/forms/JobList.h"
#include "ui/forms/OptionsHost.h"
#include "ui/forms/frmMain.h"
#include "ui/forms/frmOptions.h"

#include "core/detect/SnifferVC.h"
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

class MainWindowTest : public ::testing::Test {
protected:
    // ASSERT stops the test when the fixture cannot load the window, so no test body runs against
    // a half-built window.
    void SetUp() override { ASSERT_TRUE(fx.load()); }
    // Adds one job to the engine whose shown status is the given text; the job uses the fake
    // workers and the fixture's download folder.
    void addRow(const QString &status) { addJobShowing(*fx.engine, fakes, fx.downloads(), status); }

    MessageBoxSpy boxes;
    // fakes is declared before fx because members are built in declaration order and fx takes
    // fakes.workers() when it is constructed.
    FakeWorkers fakes;
    // The type list ".flv;.mp4;;.mp3" holds an empty entry between the two semicolons, and
    // ListsAreSplitAsGiven expects it to survive as an empty string.
    MainWindowFixture fx{QStringLiteral(".flv;.mp4;;.mp3"), fakes.workers()};
    std::unique_ptr<OptionsHost> &options = fx.options;
    std::unique_ptr<frmMain> &main = fx.main;
};

} // namespace

TEST_F(MainWindowTest, LoadSetsUpSharedState) {
    EXPECT_TRUE(QFileInfo(fx.downloads()).isDir());
    EXPECT_EQ(main->DownloadPath, fx.downloads());
    EXPECT_TRUE(main->appPath.endsWith(QLatin1Char('/')));
    // The target path combo holds two entries after load, the second being "Clear".
    EXPECT_EQ(main->ComboTargetPath->count(), 2);
    EXPECT_EQ(main->ComboTargetPath->itemText(1), QStringLiteral("Clear"));
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Velmora Quillo Downloader"));
    EXPECT_EQ(main->lblTitle->text(), QStringLiteral("Velmora Quillo Downloader  %1.%2")
                                          .arg(VIDTRAWL_VERSION_MAJOR)
                                          .arg(VIDTRAWL_VERSION_MINOR));
    EXPECT_TRUE(main->tmrStart->isActive());
    EXPECT_EQ(main->FORMWIDTH, 12000);
    EXPECT_EQ(main->FORMHEIGHT, 8550);
    EXPECT_TRUE(main->windowFlags() & Qt::FramelessWindowHint);
    // The delivered job limit "3" is the list position 2.
    EXPECT_EQ(fx.engine->maxJobs(), 3);
    // A clean load shows no message box at all.
    EXPECT_TRUE(boxes.shown().isEmpty());
}

TEST_F(MainWindowTest, ListsAreSplitAsGiven) {
    EXPECT_EQ(fx.detection->vSites, QStringList{QStringLiteral("quillo")});
    // Both counts are one less than the number of entries: one site gives nSites 0, and four file
    // types (the empty one included) give nFileTypes 3.
    EXPECT_EQ(fx.detection->nSites, 0);
    EXPECT_EQ(fx.detection->vFileTypes, (QStringList{QStringLiteral(".flv"), QStringLiteral(".mp4"),
                                                     QString(), QStringLiteral(".mp3")}));
    EXPECT_EQ(fx.detection->nFileTypes, 3);
}

TEST_F(MainWindowTest, SettingChangedAppliesLiveValuesAtOnce) {
    frmOptions *o = options->get();
    o->chkEnableEngine->setChecked(false);
    o->cboJobs->setCurrentIndex(0);
    o->chkStartStartUp->setChecked(true);
    o->txtFileTypes->setPlainText(QStringLiteral(".wav;"));
    // One Apply click pushes the unchecked engine box, the first job choice, autostart and a new
    // type list at once.
    o->cmdApply_Click();
    EXPECT_FALSE(fx.detection->bEnableVideoMonitor);
    EXPECT_FALSE(main->mnuEnableSniffer->isChecked());
    // List position 0 gives a limit of 1, in the same way that position 2 gave 3 after load.
    EXPECT_EQ(fx.engine->maxJobs(), 1);
    // The autostart entry is named after the running executable's complete base name.
    EXPECT_TRUE(QFile::exists(
        Autostart::entryPath(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName())));
    // The type list is fixed for the run.
    EXPECT_EQ(fx.detection->vFileTypes.first(), QStringLiteral(".flv"));

    // Unchecking autostart and applying removes the entry; rechecking the engine box turns video
    // monitoring back on.
    o->chkStartStartUp->setChecked(false);
    o->chkEnableEngine->setChecked(true);
    o->cmdApply_Click();
    EXPECT_TRUE(fx.detection->bEnableVideoMonitor);
    EXPECT_FALSE(QFile::exists(
        Autostart::entryPath(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName())));
}

TEST_F(MainWindowTest, CaptureStartsOnceAfterTheTimer) {
    // Capture is not running straight after load; cmdStart_Click starts it and disables the start
    // button so it cannot be started a second time.
    EXPECT_FALSE(fx.detection->Sniffer1->Sniffing());
    main->cmdStart_Click();
    EXPECT_TRUE(fx.detection->Sniffer1->Sniffing());
    EXPECT_FALSE(main->cmdStart->isEnabled());
}

TEST_F(MainWindowTest, ExitAsksWhileJobsRunAndNoKeepsEverything) {
    // Each set holds at least one job still in progress (downloading, pending or converting) next
    // to finished or cancelled ones, and each set must make exit ask.
    const QStringList running[] = {
        {QStringLiteral("Finished! "), QStringLiteral("Downloading (43%)")},
        {QStringLiteral("Pending...")},
        {QStringLiteral("Converting (5%)"), QStringLiteral("Cancelled!")},
    };
    // Capture is started first so the test can see that a refused exit leaves it running.
    main->cmdStart_Click();
    for (const QStringList &statuses : running) {
        // The engine is emptied before each set so rows from the previous set do not count.
        for (const QString &key : fx.engine->keys()) {
            fx.engine->remove(key);
        }
        for (const QString &s : statuses) {
            addRow(s);
        }
        // The spy gives No as the answer to the next box.
        boxes.answer(QMessageBox::No);
        const qsizetype before = boxes.shown().size();
        // closeMainWindow returns false when the user refuses; the joined statuses label any
        // failure with the set that caused it.
        EXPECT_FALSE(main->closeMainWindow()) << statuses.join(QLatin1Char(',')).toStdString();
        // Exactly one new box must appear for each attempt.
        ASSERT_EQ(boxes.shown().size(), before + 1);
        EXPECT_EQ(boxes.shown().last().text,
                  QStringLiteral("Some jobs are running?\r\nAre you sure you want to exit?"));
        EXPECT_EQ(boxes.shown().last().title, QString());
        // After No, the window, capture and options form all remain as they were.
        EXPECT_TRUE(main->isVisible());
        EXPECT_TRUE(fx.detection->Sniffer1->Sniffing());
        EXPECT_TRUE(options->isLoaded());
    }
    // With Yes, the window closes, stops capture and unloads the options form.
    boxes.answer(QMessageBox::Yes);
    EXPECT_TRUE(main->closeMainWindow());
    EXPECT_FALSE(fx.detection->Sniffer1->Sniffing());
    EXPECT_FALSE(options->isLoaded());
}

TEST_F(MainWindowTest, ExitWithoutRunningJobsDoesNotAsk) {
    // None of these four statuses counts as running, so closing asks nothing.
    for (const char *status : {"Finished! ", "Cancelled!", "Connectting...", "Failed!"}) {
        addRow(QString::fromLatin1(status));
    }
    EXPECT_TRUE(main->closeMainWindow());
    EXPECT_TRUE(boxes.shown().isEmpty());
    EXPECT_FALSE(options->isLoaded());
}

TEST_F(MainWindowTest, ExitEndsTheEncodersThisProgramStarted) {
    // /bin/sleep copied as avformat.dll into the fixture's program folder acts as an encoder
    // process that would run for 30 seconds.
    const QString exe = fx.folder() + QStringLiteral("avformat.dll");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), exe));
    // Owner read and execute rights are enough for QProcess to start the copy.
    QFile::setPermissions(exe, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QProcess encoder;
    encoder.start(exe, {QStringLiteral("30")});
    ASSERT_TRUE(encoder.waitForStarted());
    // Closing the window must end that process; waitForFinished allows up to 5 seconds for this.
    EXPECT_TRUE(main->closeMainWindow());
    EXPECT_TRUE(encoder.waitForFinished(5000));
    // CrashExit means the process was ended by a signal and did not finish its sleep.
    EXPECT_EQ(encoder.exitStatus(), QProcess::CrashExit);
}
