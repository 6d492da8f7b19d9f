/*
 * Tests for the options dialog frmOptions. They cover loading setting.ini, showing its values, and
 * editing, applying, resetting and cancelling those values. They also check which file the dialog
 * reads and writes. OptionsTest copies the delivered setting.ini into a fresh temporary folder for
 * each test, and its load() builds a new dialog that reads the file as it stands at that moment.
 * Tests that damage or remove the file therefore do so before calling load(), and a second load()
 * checks what Apply wrote. SettingsPlaceTest instead starts the dialog through OptionsHost over a
 * SettingsPlaces arrangement, in which the program folder is writable or read-only and a delivered
 * file is present or absent. MessageBoxSpy collects the message boxes so tests can check their
 * text and icon.
 */
#include "core/settings/ProfileIni.h"
#include "core/settings/SettingsStore.h"
#include "support/MessageBoxSpy.h"
#include "support/SettingsPlaces.h"
#include "ui/controls/TarnCommonDialog.h"
#include "ui/forms/OptionsHost.h"
#include "ui/forms/frmOptions.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Reads one key straight from the file on disk, bypassing the dialog, so a test sees exactly what
// was written. Section and key are given as Latin-1 C strings.
QString read(const QString &path, const char *section, const char *key) {
    return ProfileIni::read(path, QLatin1String(section), QLatin1String(key));
}

// A program folder holding the delivered setting.ini, and an options dialog loaded from it.
class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = dir.path() + QLatin1Char('/');
        ini = folder + QStringLiteral("setting.ini");
        // Each test gets its own QTemporaryDir, so the target never exists beforehand and the copy
        // cannot clash with an earlier run.
        ASSERT_TRUE(QFile::copy(QStringLiteral(VIDTRAWL_SOURCE_DIR "/assets/setting.ini"), ini));
        // QFile::copy carries over the source file's permissions, which may be read-only. Granting
        // owner read and write lets Apply save into the copy.
        QFile::setPermissions(ini, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // Every call reads the file afresh. A second call after Apply therefore shows what a later
    // start would see.
    std::unique_ptr<frmOptions> load() {
        auto form = std::make_unique<frmOptions>(folder);
        // Counts SettingChanged calls. It is hooked before Load so that a call made during loading
        // would also be counted, and the Cancel test expects zero.
        form->SettingChanged = [this] { ++settingChangedRuns; };
        form->Load();
        return form;
    }

    // Declared before folder and ini, and destroyed with its contents after each test.
    QTemporaryDir dir;
    QString folder;
    QString ini;
    int settingChangedRuns = 0;
    MessageBoxSpy boxes;
};

} // namespace

TEST_F(OptionsTest, LoadsTheDeliveredFileAndMatchesIt) {
    auto f = load();
    EXPECT_TRUE(f->chkEnableEngine->isChecked());
    EXPECT_FALSE(f->chkStartStartUp->isChecked());
    EXPECT_TRUE(f->Check_adfilter->isChecked());
    EXPECT_EQ(f->txtFileSize->text(), QStringLiteral("10"));
    EXPECT_EQ(f->txtFileTypes->toPlainText(), QLatin1String(SettingsStore::kDefaultFileTypes));
    EXPECT_EQ(f->txtDownloadPath->text(), SettingsStore::homeDrivePrefix() + QStringLiteral("Downloads/"));
    EXPECT_EQ(f->cboJobs->currentIndex(), 2);
    EXPECT_EQ(f->cboConnections->currentText(), QStringLiteral("8"));
    EXPECT_EQ(f->cboConnections->count(), 16);
    EXPECT_EQ(f->cboFileExistedAction->currentIndex(), 0);
    EXPECT_FALSE(f->cmdApply->isEnabled());
    EXPECT_EQ(f->RunDays, 1);
    EXPECT_TRUE(boxes.shown().isEmpty());
}

TEST_F(OptionsTest, EditApplyReloadRoundTrip) {
    auto f = load();
    f->chkClosetoTray->setChecked(true);
    EXPECT_TRUE(f->cmdApply->isEnabled());
    // The combo already sits at index 2, so only the move to index 0 counts as a change. It is
    // saved as "1" because the stored value is the index plus one.
    f->cboJobs->setCurrentIndex(2);
    f->cboJobs->setCurrentIndex(0);
    f->cboConnections->setCurrentIndex(15);
    f->txtFileSize->setText(QStringLiteral("25"));
    f->txtDownloadPath->setText(QStringLiteral("<app>/Video/"));
    EXPECT_EQ(f->txtDownloadPath->text(), folder + QStringLiteral("Video/"));
    f->cmdApply_Click();
    EXPECT_FALSE(f->cmdApply->isEnabled());
    EXPECT_EQ(settingChangedRuns, 1);

    EXPECT_EQ(read(ini, "General", "Close to system tray"), QStringLiteral("1"));
    EXPECT_EQ(read(ini, "Download", "Max simultaneous jobs"), QStringLiteral("1"));
    EXPECT_EQ(read(ini, "Download", "Connections per download"), QStringLiteral("16"));
    EXPECT_EQ(read(ini, "Monitor", "FileSize"), QStringLiteral("25"));
    EXPECT_EQ(read(ini, "Download", "Default location"), QStringLiteral("<app>/Video/"));
    EXPECT_EQ(read(ini, "General", "RunDays"), QStringLiteral("1")); // Apply leaves the counter alone

    auto again = load();
    EXPECT_TRUE(again->chkClosetoTray->isChecked());
    EXPECT_EQ(again->cboJobs->currentIndex(), 0);
    EXPECT_EQ(again->cboConnections->currentText(), QStringLiteral("16"));
    EXPECT_EQ(again->txtFileSize->text(), QStringLiteral("25"));
    EXPECT_EQ(again->txtDownloadPath->text(), folder + QStringLiteral("Video/"));
    EXPECT_EQ(again->RunDays, 1); // same day: not counted twice
}

// Line breaks typed or pasted into the file-types box must not reach the ini file, or they would
// split the value across lines.
TEST_F(OptionsTest, TypesTypedOnSeveralLinesAreStoredAsOneLine) {
    auto f = load();
    // Controls on pages other than the current one are disabled (see the Ctrl+Tab test), so the
    // Monitor page must be current before keys reach the box.
    f->tbsOptions->setCurrentIndex(1); // the Monitor page, where the box takes keys
    ASSERT_TRUE(f->txtFileTypes->isEnabledTo(f.get()));
    f->txtFileTypes->clear();
    QTest::keyClicks(f->txtFileTypes, QStringLiteral(".flv;"));
    QTest::keyClick(f->txtFileTypes, Qt::Key_Return);
    QTest::keyClicks(f->txtFileTypes, QStringLiteral(".mp4;"));
    // The box holds a CR LF as a single break, as the next assertion expects.
    f->txtFileTypes->insertPlainText(QStringLiteral("\r\n.mp3;")); // pasted with a CR LF
    ASSERT_EQ(f->txtFileTypes->toPlainText(), QStringLiteral(".flv;\n.mp4;\n.mp3;"));
    f->cmdApply_Click();

    auto again = load();
    EXPECT_EQ(again->txtFileTypes->toPlainText(), QStringLiteral(".flv;.mp4;.mp3;"));
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    // The first type followed by any line ending would mean the value was written over several
    // lines.
    EXPECT_FALSE(data.contains(".flv;\r\n") || data.contains(".flv;\n")) << data.toStdString();
    int typeLines = 0;
    // Every line of the file must be blank, a [section] header or key=value. A trailing CR is
    // dropped first so files with CR LF endings pass too.
    for (QByteArray line : data.split('\n')) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        typeLines += line.startsWith("Monitor file types=") ? 1 : 0;
        const bool section = line.startsWith('[') && line.endsWith(']');
        // Requiring '=' past position 0 rejects lines that have no key before the sign.
        const bool entry = line.indexOf('=') > 0;
        EXPECT_TRUE(line.trimmed().isEmpty() || section || entry) << "stray line: " << line.toStdString();
    }
    EXPECT_EQ(typeLines, 1);
}

TEST_F(OptionsTest, MonitoredSitesAreLoadedAppliedAndRestored) {
    auto f = load();
    EXPECT_EQ(f->txtSites->text(), QStringLiteral("quillo"));
    f->tbsOptions->setCurrentIndex(1); // the Monitor page, where the box takes keys
    ASSERT_TRUE(f->txtSites->isEnabledTo(f.get()));
    f->txtSites->clear();
    // Typing into the sites box alone is enough to enable Apply.
    QTest::keyClicks(f->txtSites, QStringLiteral("quillo, example"));
    EXPECT_TRUE(f->cmdApply->isEnabled());
    // A pasted CR LF in a one-line box is expected to vanish, joining ".org" onto the text typed
    // before it.
    f->txtSites->insert(QStringLiteral("\r\n.org")); // a pasted line break goes
    // Clicking the button goes through its signal connection, not just the slot called directly.
    QTest::mouseClick(f->cmdApply, Qt::LeftButton);
    EXPECT_EQ(read(ini, "Monitor", "Monitored sites"), QStringLiteral("quillo, example.org"));
    EXPECT_EQ(load()->txtSites->text(), QStringLiteral("quillo, example.org"));

    // Resetting page 1 brings back the delivered sites value without writing anything.
    f->cmdReset_Click(1);
    EXPECT_EQ(f->txtSites->text(), QStringLiteral("quillo"));
    f->txtSites->setText(QStringLiteral("*"));
    f->cmdApply_Click();
    EXPECT_EQ(load()->txtSites->text(), QStringLiteral("*"));

    // An older file without the key, or with it empty: the sites watched so far.
    for (const QString &value : {QString(), QStringLiteral("")}) {
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        file.close();
        // Any existing sites line is dropped first, so the file never holds two of them.
        lines.removeIf([](const QString &l) { return l.startsWith(QLatin1String("Monitored sites=")); });
        if (!value.isNull()) {
            // The line is put directly below the [Monitor] header so it falls inside that section.
            lines.insert(lines.indexOf(QStringLiteral("[Monitor]")) + 1,
                         QStringLiteral("Monitored sites=") + value);
        }
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(lines.join(QLatin1Char('\n')).toUtf8());
        file.close();
        // Printing isNull tells which of the two cases failed.
        EXPECT_EQ(load()->txtSites->text(), QStringLiteral("quillo")) << value.isNull();
    }
}

TEST_F(OptionsTest, MonitorPageControlsDoNotOverlap) {
    auto f = load();
    // Page 1 is the Monitor page. Only its direct children are checked, since nested widgets have
    // geometry relative to their own parent.
    QWidget *page = f->picOptions[1];
    QList<QWidget *> controls;
    for (QWidget *w : page->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        controls << w;
    }
    // Guards that the sites box is a direct child, so the overlap check really covers it.
    ASSERT_TRUE(controls.contains(f->txtSites));
    for (qsizetype i = 0; i < controls.size(); ++i) {
        EXPECT_TRUE(page->rect().contains(controls[i]->geometry())) << controls[i]->metaObject()->className();
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            // Each pair is compared once. Touching edges do not count, because QRect::intersects
            // needs a shared area.
            EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
                << controls[i]->metaObject()->className() << " " << controls[j]->metaObject()->className();
        }
    }
}

TEST_F(OptionsTest, HomeFolderIsStoredExpanded) {
    auto f = load();
    // Nothing is edited: Apply alone writes the download folder as the full home-based path the
    // box shows.
    f->cmdApply_Click();
    EXPECT_EQ(read(ini, "Download", "Default location"),
              SettingsStore::homeDrivePrefix() + QStringLiteral("Downloads/"));
}

// Load must not create the file. Apply is enabled so that the dialog's initial values can be
// saved.
TEST_F(OptionsTest, MissingFileShowsMessageKeepsInitialValuesAndApplyCreatesIt) {
    QFile::remove(ini);
    auto f = load();
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("missed Setting file!")});
    EXPECT_EQ(boxes.shown().first().icon, QMessageBox::Critical);
    EXPECT_FALSE(QFile::exists(ini));
    EXPECT_TRUE(f->cmdApply->isEnabled());
    EXPECT_EQ(f->cboJobs->currentIndex(), 2);
    // The initial file types differ from the delivered defaults, which shows the values here come
    // from the dialog and not from a file.
    EXPECT_EQ(f->txtFileTypes->toPlainText(), QLatin1String(SettingsStore::kInitialFileTypes));
    EXPECT_EQ(f->txtDownloadPath->text(), SettingsStore::initialDownloadPath());

    f->cmdOK_Click();
    ASSERT_TRUE(QFile::exists(ini));
    EXPECT_EQ(read(ini, "Download", "Max simultaneous jobs"), QStringLiteral("3"));
    EXPECT_EQ(read(ini, "Download", "Connections per download"), QStringLiteral("8"));
    // A key that is not in the file reads as a null QString, so RunDay was never written.
    EXPECT_EQ(read(ini, "General", "RunDay"), QString()); // the counter was not touched
    int keys = 0;
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Counts every line containing '=', so OK must write exactly 14 keys and no others.
    for (const QByteArray &line : file.readAll().split('\n')) {
        keys += line.contains('=') ? 1 : 0;
    }
    EXPECT_EQ(keys, 14);
}

// Each value is unusable: "yes" is not a flag, 99 jobs and 17 connections lie beyond the combos, 7
// is not a listed action and 250 exceeds the seconds range. The dialog keeps its own value for
// each one.
TEST_F(OptionsTest, BadValuesKeepInitialValues) {
    ASSERT_TRUE(ProfileIni::write(ini, QStringLiteral("General"),
                                  QStringLiteral("Enable video monitor engine"), QStringLiteral("yes")));
    ASSERT_TRUE(ProfileIni::write(ini, QStringLiteral("Download"), QStringLiteral("Max simultaneous jobs"),
                                  QStringLiteral("99")));
    ASSERT_TRUE(ProfileIni::write(ini, QStringLiteral("Download"),
                                  QStringLiteral("If the file already exists"), QStringLiteral("7")));
    ASSERT_TRUE(
        ProfileIni::write(ini, QStringLiteral("Monitor"), QStringLiteral("FileSize"), QStringLiteral("250")));
    ASSERT_TRUE(ProfileIni::write(ini, QStringLiteral("Download"), QStringLiteral("Connections per download"),
                                  QStringLiteral("17")));
    auto f = load();
    EXPECT_TRUE(f->chkEnableEngine->isChecked());
    EXPECT_EQ(f->cboJobs->currentIndex(), 2);
    EXPECT_EQ(f->cboConnections->currentText(), QStringLiteral("8"));
    EXPECT_EQ(f->cboFileExistedAction->currentIndex(), 0);
    EXPECT_EQ(f->txtFileSize->text(), QStringLiteral("10"));
    // Load only reads, so the rejected value stays in the file until the next Apply overwrites it.
    EXPECT_EQ(read(ini, "Monitor", "FileSize"), QStringLiteral("250")); // the file keeps it until Apply
}

TEST_F(OptionsTest, GarbageFileLoadsWithoutHarm) {
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QByteArray junk;
    // Fills 64 KiB with the top eight bits of a multiplied counter, so the file is binary noise
    // rather than ini text.
    for (int i = 0; i < 65536; ++i) {
        junk.append(static_cast<char>((i * 2654435761u) >> 24));
    }
    file.write(junk);
    file.close();
    auto f = load();
    EXPECT_TRUE(f->chkEnableEngine->isChecked());
    EXPECT_EQ(f->txtFileSize->text(), QStringLiteral("10"));
    EXPECT_EQ(f->txtDownloadPath->text(), SettingsStore::initialDownloadPath());
}

// Each row gives the text typed and the text the seconds box shows afterwards. Empty, 0, 250 and
// "abc" fall back to 10, 1 and 200 are kept, and "12abc" stays as typed.
TEST_F(OptionsTest, SecondsBoxReactions) {
    auto f = load();
    struct Case {
        const char *typed;
        const char *shown;
    };
    const Case cases[] = {{"", "10"}, {"250", "10"},      {"0", "10"},  {"200", "200"},
                          {"1", "1"}, {"12abc", "12abc"}, {"abc", "10"}};
    for (const auto &c : cases) {
        // Starting every row from a valid "50" makes each typed value a real change, and keeps one
        // row from affecting the next.
        f->txtFileSize->setText(QStringLiteral("50"));
        f->txtFileSize->setText(QString::fromLatin1(c.typed));
        EXPECT_EQ(f->txtFileSize->text(), QString::fromLatin1(c.shown)) << c.typed;
    }
    f->Check_adfilter->setChecked(false);
    // isEnabledTo the page ignores the page's own disabled state, which it has while another tab
    // is current. The result therefore reflects only the ad-filter check box.
    EXPECT_FALSE(f->txtFileSize->isEnabledTo(f->picOptions[1]));
    f->Check_adfilter->setChecked(true);
    EXPECT_TRUE(f->txtFileSize->isEnabledTo(f->picOptions[1]));
}

TEST_F(OptionsTest, ResetPagesEnableApplyAndWriteNothing) {
    auto f = load();
    // Index 9 means ten jobs. These edits are applied first so the file differs from the delivered
    // defaults before any reset.
    f->cboJobs->setCurrentIndex(9);
    f->txtDownloadPath->setText(QStringLiteral("/srv/x/"));
    f->cmdApply_Click();
    const QByteArray before = [&] {
        QFile file(ini);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    f->cmdReset_Click(2);
    EXPECT_EQ(f->txtDownloadPath->text(), SettingsStore::homeDrivePrefix() + QStringLiteral("Downloads/"));
    EXPECT_EQ(f->cboJobs->currentText(), QStringLiteral("3"));
    EXPECT_TRUE(f->cmdApply->isEnabled());
    f->Check_adfilter->setChecked(false);
    f->txtFileTypes->setPlainText(QStringLiteral(".x;"));
    f->cmdReset_Click(1);
    EXPECT_EQ(f->txtFileTypes->toPlainText(), QLatin1String(SettingsStore::kDefaultFileTypes));
    EXPECT_TRUE(f->Check_adfilter->isChecked());
    f->chkMinimizetoTray->setChecked(true);
    f->cmdReset_Click(0);
    EXPECT_FALSE(f->chkMinimizetoTray->isChecked());
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}

TEST_F(OptionsTest, CancelKeepsEditsLiveButUnwritten) {
    auto f = load();
    f->show();
    f->chkMinimizetoTray->setChecked(true);
    // Escape hides the dialog without saving. The edit stays in the check box, but the file and
    // the SettingChanged count do not change.
    QTest::keyClick(f.get(), Qt::Key_Escape);
    EXPECT_FALSE(f->isVisible());
    EXPECT_FALSE(f->cmdApply->isEnabled());
    EXPECT_TRUE(f->chkMinimizetoTray->isChecked());
    EXPECT_EQ(read(ini, "General", "Minimise to system tray"), QStringLiteral("0"));
    EXPECT_EQ(settingChangedRuns, 0);
}

TEST_F(OptionsTest, CtrlTabCyclesPages) {
    auto f = load();
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    EXPECT_EQ(f->tbsOptions->currentIndex(), 0);
    // Only the current page is enabled, and the others are moved to a negative x, off the visible
    // area.
    EXPECT_TRUE(f->picOptions[0]->isEnabled());
    EXPECT_FALSE(f->picOptions[1]->isEnabled());
    EXPECT_LT(f->picOptions[1]->x(), 0);

    f->txtFileSize->setFocus();
    // The key goes to the focused widget when there is one, since focus can be absent in a
    // headless run, and to the dialog otherwise.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : f.get(), Qt::Key_Tab,
                    Qt::ControlModifier);
    EXPECT_EQ(f->tbsOptions->currentIndex(), 1);
    EXPECT_TRUE(f->picOptions[1]->isEnabled());
    EXPECT_GT(f->picOptions[1]->x(), 0);
    QTest::keyClick(f.get(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(f->tbsOptions->currentIndex(), 2);
    QTest::keyClick(f.get(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(f->tbsOptions->currentIndex(), 2);
    QTest::keyClick(f.get(), Qt::Key_Tab, Qt::ControlModifier);
    // Ctrl+Tab on the last page wraps round to the first.
    EXPECT_EQ(f->tbsOptions->currentIndex(), 0);
    EXPECT_EQ(f->tbsOptions->tabToolTip(1), QStringLiteral("Set Options for Video Monitor"));
}

TEST_F(OptionsTest, BrowseSetsTheFolderWithTrailingSlash) {
    auto f = load();
    f->cmdApply_Click();
    // The stub returns a path with spaces around it. The box is expected to show it trimmed, with
    // a trailing slash added.
    TarnCommonDialog::setChooser(
        [](TarnCommonDialog::Kind, const QString &) { return QStringLiteral(" /srv/media "); });
    f->btnBrowserForFolder_Click();
    EXPECT_EQ(f->txtDownloadPath->text(), QStringLiteral("/srv/media/"));
    EXPECT_TRUE(f->cmdApply->isEnabled());
    // An empty answer, as from a cancelled chooser, leaves the box unchanged.
    TarnCommonDialog::setChooser([](TarnCommonDialog::Kind, const QString &) { return QString(); });
    f->btnBrowserForFolder_Click();
    EXPECT_EQ(f->txtDownloadPath->text(), QStringLiteral("/srv/media/"));
    // The chooser is static state shared by every test, so the default is restored before the next
    // one runs.
    TarnCommonDialog::setChooser({});
}

TEST_F(OptionsTest, CloseBoxUnloadsAndNextReaderReloadsFromFile) {
    OptionsHost host(folder);
    frmOptions *first = host.get();
    first->show();
    first->chkClosetoTray->setChecked(true); // never applied
    // Closing through the close box unloads the dialog from the host.
    first->close();
    EXPECT_FALSE(host.isLoaded());
    // Delivers the deferred delete so the closed dialog is actually destroyed before the host
    // builds a new one. Nothing reads first after this point.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    frmOptions *second = host.get();
    EXPECT_FALSE(second->chkClosetoTray->isChecked());
    EXPECT_FALSE(second->isVisible());
    EXPECT_EQ(second->tbsOptions->currentIndex(), 0);
}

namespace {

// A start as the program makes it (the options host loads the dialog) from a program folder that
// is not the user's, or is.
class SettingsPlaceTest : public ::testing::Test {
protected:
    // The host is kept in the fixture so the dialog it returns lives until the test ends or calls
    // host.reset().
    frmOptions *start(SettingsPlaces &places) {
        host = std::make_unique<OptionsHost>(places.program);
        return host->get();
    }
    // Returns empty bytes when the file cannot be opened, as well as when it is empty.
    static QByteArray bytes(const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    MessageBoxSpy boxes;
    std::unique_ptr<OptionsHost> host;
};

} // namespace

TEST_F(SettingsPlaceTest, AReadOnlyProgramFolderKeepsTheSettingsInTheUsersConfigFolder) {
    // As the test names show, the first flag makes the program folder writable and the second puts
    // a delivered file in it.
    SettingsPlaces places(false, true);
    ASSERT_TRUE(places.isValid());
    const auto programBefore = places.programFiles();
    frmOptions *f = start(places);
    EXPECT_TRUE(boxes.shown().isEmpty());
    EXPECT_EQ(f->mINI.Path, places.userFile());
    // The settings folder and file are created readable only by their owner.
    EXPECT_EQ(SettingsPlaces::mode(places.userFolder()), 0700);
    EXPECT_EQ(SettingsPlaces::mode(places.userFile()), 0600);
    // The delivered values, which differ from the dialog's own initial ones.
    EXPECT_EQ(f->txtFileTypes->toPlainText(), QLatin1String(SettingsStore::kDefaultFileTypes));
    EXPECT_EQ(f->txtDownloadPath->text(), places.home + QStringLiteral("/Downloads/"));
    EXPECT_EQ(f->RunDays, 1);
    // On a first start, today's date is written as RunDay into the user's file.
    EXPECT_EQ(read(places.userFile(), "General", "RunDay"), SettingsStore::dateText(QDate::currentDate()));

    f->chkClosetoTray->setChecked(true);
    f->txtDownloadPath->setText(QStringLiteral("<app>/Video/"));
    // <app> still expands to the program folder, even though the settings now live in the user's
    // folder.
    EXPECT_EQ(f->txtDownloadPath->text(), places.program + QStringLiteral("Video/"))
        << "<app> is the program";
    f->cmdApply->click();
    EXPECT_EQ(read(places.userFile(), "General", "Close to system tray"), QStringLiteral("1"));
    EXPECT_EQ(read(places.userFile(), "Download", "Default location"), QStringLiteral("<app>/Video/"));
    EXPECT_EQ(SettingsPlaces::mode(places.userFile()), 0600);
    EXPECT_EQ(places.programFiles(), programBefore) << "the program folder stays as delivered";

    // The next start reads the user's file, not the delivered one.
    host.reset();
    frmOptions *again = start(places);
    EXPECT_TRUE(again->chkClosetoTray->isChecked());
    EXPECT_EQ(again->txtDownloadPath->text(), places.program + QStringLiteral("Video/"));
    EXPECT_EQ(again->RunDays, 1);
    EXPECT_EQ(places.programFiles(), programBefore);
}

TEST_F(SettingsPlaceTest, AWritableProgramFolderKeepsItsOwnFile) {
    SettingsPlaces places(true, true);
    frmOptions *f = start(places);
    EXPECT_EQ(f->mINI.Path, places.programFile());
    f->chkClosetoTray->setChecked(true);
    f->cmdApply->click();
    EXPECT_EQ(read(places.programFile(), "General", "Close to system tray"), QStringLiteral("1"));
    // With a writable program folder, no user settings folder is created at all.
    EXPECT_FALSE(QFileInfo::exists(places.userFolder()));
}

TEST_F(SettingsPlaceTest, NoDeliveredFileInAReadOnlyFolderIsMissedAndApplyMakesTheUsersFile) {
    SettingsPlaces places(false, false);
    frmOptions *f = start(places);
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("missed Setting file!")});
    EXPECT_TRUE(f->SettingsFileMissing());
    EXPECT_EQ(f->txtFileTypes->toPlainText(), QLatin1String(SettingsStore::kInitialFileTypes));
    f->cmdApply->click();
    // With nothing delivered, Apply writes the dialog's initial values, three jobs among them,
    // into a new user file.
    EXPECT_EQ(read(places.userFile(), "Download", "Max simultaneous jobs"), QStringLiteral("3"));
    EXPECT_EQ(SettingsPlaces::mode(places.userFile()), 0600);
    EXPECT_TRUE(places.programFiles().isEmpty());
}

TEST_F(SettingsPlaceTest, AConfigFolderThatCannotBeMadeIsSaidAndNothingIsWritten) {
    SettingsPlaces places(false, true);
    // A plain file occupies the config path, so the settings folder cannot be created there.
    QFile blocker(places.config); // a file where the config folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto programBefore = places.programFiles();
    frmOptions *f = start(places);
    ASSERT_EQ(boxes.shown().size(), 1);
    // The single critical message names the folder that could not be made. cleanPath matches the
    // form used in the message text.
    EXPECT_TRUE(boxes.texts().first().contains(QDir::cleanPath(places.userFolder())))
        << boxes.texts().first().toStdString();
    EXPECT_EQ(boxes.shown().first().icon, QMessageBox::Critical);
    EXPECT_TRUE(f->SettingsFileMissing());
    EXPECT_EQ(f->txtFileTypes->toPlainText(), QLatin1String(SettingsStore::kInitialFileTypes));
    // The combo index is one less than the job count, so this is the dialog's initial job count.
    EXPECT_EQ(f->cboJobs->currentIndex(), SettingsStore::kDefaultMaxJobs - 1);
    f->chkClosetoTray->setChecked(true);
    f->cmdApply->click();
    EXPECT_EQ(places.programFiles(), programBefore);
    // Apply writes nowhere: the program folder is unchanged and the blocking file is still empty.
    EXPECT_EQ(bytes(places.config), QByteArray());
}
