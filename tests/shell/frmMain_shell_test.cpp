// The main window's pages, window handling and tray icon, on the offscreen platform.
#include "app/StartInitial.h"
#include "core/detect/Detection.h"
#include "support/FakeNotifyArea.h"
#include "support/FakeWorkers.h"
#include "support/MessageBoxSpy.h"
#include "ui/controls/ControlTags.h"
#include "ui/controls/PictureButton.h"
#include "ui/forms/JobList.h"
#include "ui/forms/OptionsHost.h"
#include "ui/forms/frmMain.h"
#include "ui/forms/frmOptions.h"
#include "ui/shell/AppSetup.h"
#include "ui/shell/Artwork.h"
#include "ui/shell/TaskBarIcon.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Catches the pages the window asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Registering for the file scheme makes QDesktopServices::openUrl hand every local-file URL to
    // open() instead of the desktop, so the test sees what the window asked to open; the
    // destructor unregisters so the handler does not outlive the object.
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

// Presses and releases the left button at (4, 4), inside the button.
void click(PictureButton *button) {
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, 4));
}

// A loaded main window over a copy of the delivered settings, its tray icon on a recording
// notification area.
class MainWindowTest : public ::testing::Test {
protected:
    // The order matters: the settings file is copied into the temporary folder first, the options
    // host, job engine and detection are built on that folder, and the window on all three; the
    // setting-changed hook is set only once the window exists, and the fake notification area goes
    // in before Load so the icon Load shows lands on the fake.
    void SetUp() override {
        AppSetup::init(*qApp);
        folder = dir.path() + QLatin1Char('/');
        const QString ini = folder + QStringLiteral("setting.ini");
        ASSERT_TRUE(QFile::copy(QStringLiteral(VIDTRAWL_SOURCE_DIR "/assets/setting.ini"), ini));
        // Makes the copy owner-readable and writable whatever permissions it came with, so it can
        // be written during the tests.
        QFile::setPermissions(ini, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        host = std::make_unique<OptionsHost>(folder);
        engine = std::make_unique<JobEngine>(fakes.workers(), nullptr);
        detection =
            std::make_unique<Detection>(folder, QLatin1String(StartInitial::kDefaultFileTypes),
                                        Detection::Gate{[] { return true; }, [] { return QString(); }});
        main = std::make_unique<frmMain>(*host, *engine, *detection);
        host->settingChanged = [this] { main->SettingChanged(); };
        auto area = std::make_unique<FakeNotifyArea>();
        tray = area.get();
        main->TaskBarIcon1->setNotifyArea(std::move(area));
        ASSERT_TRUE(main->Load());
        main->tmrStart->stop(); // no capture in these tests
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    }
    void TearDown() override {
        // Releases the window before the host, engine and detection it was built on, the reverse
        // of SetUp.
        main.reset();
        detection.reset();
        engine.reset();
        host.reset();
    }

    // Whether the tray shows the picture of the monitor switch on (true) or off (false).
    bool trayShowsActive() const {
        // Fails the test if the tray shows neither monitor picture, then says which of the two it
        // is.
        const qint64 key = tray->icon.cacheKey();
        EXPECT_TRUE(key == main->imgTrayIconActive.icon().cacheKey() ||
                    key == main->imgTrayIconDeActive.icon().cacheKey());
        return key == main->imgTrayIconActive.icon().cacheKey();
    }
    QList<PictureButton *> speedButtons() const {
        return {main->SpeedBtnStart, main->SpeedBtnStop, main->SpeedBtnDelete, main->SpeedBtnLocation};
    }
    void addRow(const QString &status) { addJobShowing(*engine, fakes, folder, status); }

    QTemporaryDir dir;
    QString folder;
    FakeWorkers fakes;
    std::unique_ptr<OptionsHost> host;
    std::unique_ptr<JobEngine> engine;
    std::unique_ptr<Detection> detection;
    std::unique_ptr<frmMain> main;
    FakeNotifyArea *tray = nullptr;
};

TEST_F(MainWindowTest, LoadShowsTheDownloadPageAndTheTrayIcon) {
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->size(), QSize(800, 570));
    EXPECT_TRUE(main->btnDownload->Checked());
    EXPECT_FALSE(main->BtnGUIDE->Checked());
    EXPECT_TRUE(main->frameDownload->isVisible());
    EXPECT_FALSE(main->ImgGUIDE->isVisible());
    EXPECT_FALSE(main->picUACHint->isVisible());
    for (PictureButton *b : speedButtons()) {
        EXPECT_TRUE(b->isVisible()) << b->objectName().toStdString();
        EXPECT_EQ(ControlTags::tag(b), QStringLiteral("speed"));
        // With no job in the list only the Location button is enabled.
        EXPECT_EQ(b->isEnabled(), b == main->SpeedBtnLocation) << b->objectName().toStdString();
    }
    EXPECT_EQ(main->listviewDownload->parentWidget(), main->frameDownload);
    EXPECT_TRUE(tray->present);
    EXPECT_TRUE(trayShowsActive());
    EXPECT_EQ(main->tmrStart->interval(), 2000);
}

TEST_F(MainWindowTest, PagesSwitchAndAClickOnTheShownPageChangesNothing) {
    main->SpeedBtnStart->setEnabled(true);
    main->SpeedBtnStop->hide(); // a marker: only a real page switch shows the job buttons again
    click(main->btnDownload);
    // The click on the page already shown left the hidden marker hidden, so it switched nothing.
    EXPECT_FALSE(main->SpeedBtnStop->isVisible());

    click(main->BtnGUIDE);
    EXPECT_TRUE(main->BtnGUIDE->Checked());
    EXPECT_FALSE(main->btnDownload->Checked());
    EXPECT_TRUE(main->ImgGUIDE->isVisible());
    EXPECT_FALSE(main->frameDownload->isVisible());
    for (PictureButton *b : speedButtons()) {
        EXPECT_FALSE(b->isVisible());
    }
    main->ImgGUIDE->hide(); // the guide button on the guide page does nothing
    click(main->BtnGUIDE);
    EXPECT_FALSE(main->ImgGUIDE->isVisible());
    main->ImgGUIDE->show();

    click(main->btnDownload);
    EXPECT_TRUE(main->btnDownload->Checked());
    EXPECT_FALSE(main->BtnGUIDE->Checked());
    EXPECT_FALSE(main->ImgGUIDE->isVisible());
    EXPECT_TRUE(main->frameDownload->isVisible());
    for (PictureButton *b : speedButtons()) {
        EXPECT_TRUE(b->isVisible()) << "all four come back";
    }
    EXPECT_TRUE(main->SpeedBtnStart->isEnabled());
    // The switch back shows the buttons without changing which are enabled: Start keeps the state
    // given at the start and Delete stays off.
    EXPECT_FALSE(main->SpeedBtnDelete->isEnabled());
}

TEST_F(MainWindowTest, CornerRuleDisablesTheJobCommandsButLocation) {
    // An action tagged "mnu" is disabled by the corner rule like the job buttons.
    auto *mnuStop = new QAction(QStringLiteral("Stop"), main.get());
    ControlTags::setTag(mnuStop, QStringLiteral("mnu"));
    struct Case {
        QPoint at;
        bool disables;
    };
    // Over the surface inside the corner; outside it; over a child control inside it.
    for (const Case &c : {Case{{400, 100}, false}, Case{{300, 100}, false}, Case{{40, 50}, false},
                          Case{{100, 100}, true}, Case{{359, 144}, true}}) {
        // Each case starts with every job command enabled, so a case that disables nothing leaves
        // them all on.
        for (PictureButton *b : speedButtons()) {
            b->setEnabled(true);
        }
        mnuStop->setEnabled(true);
        if (c.at == QPoint(300, 100)) {
            // a point of the corner, covered by a child: the move is the child's
            auto *cover = new QLabel(main.get());
            cover->setGeometry(290, 95, 20, 20);
            cover->show();
            QTest::mouseMove(main.get(), c.at);
            // The cover goes before the next case so it hides no later point.
            delete cover;
        } else {
            QTest::mouseMove(main.get(), c.at);
        }
        const QString at = QStringLiteral("%1,%2").arg(c.at.x()).arg(c.at.y());
        EXPECT_EQ(main->SpeedBtnStart->isEnabled(), !c.disables) << at.toStdString();
        EXPECT_EQ(main->SpeedBtnStop->isEnabled(), !c.disables) << at.toStdString();
        EXPECT_EQ(main->SpeedBtnDelete->isEnabled(), !c.disables) << at.toStdString();
        EXPECT_EQ(mnuStop->isEnabled(), !c.disables) << at.toStdString();
        EXPECT_TRUE(main->SpeedBtnLocation->isEnabled()) << at.toStdString();
    }
}

TEST_F(MainWindowTest, TheSizeSnapsBackToTheSizeAtLoad) {
    // Lifting the size limits lets the resize take hold, so only the window's own handling can
    // bring the size back.
    main->setMinimumSize(0, 0);
    main->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    main->resize(300, 200);
    EXPECT_TRUE(QTest::qWaitFor([&] { return main->size() == QSize(800, 570); }));
    // Each stored form size is 15 times the matching pixel size: 800 times 15 is 12000 and 570
    // times 15 is 8550.
    EXPECT_EQ(main->FORMWIDTH, 12000);
    EXPECT_EQ(main->FORMHEIGHT, 8550);
}

TEST_F(MainWindowTest, DraggingByTheSurfaceOrTheTitleWithAnyButtonMovesTheWindow) {
    struct Case {
        const char *where;
        QWidget *widget;
        QPoint from;
        Qt::MouseButton button;
    };
    // Left, right and middle buttons on both titles and on the bare surface must all move the
    // window by the drag of (30, 20).
    const Case cases[] = {
        {"title", main->lblTitle, {10, 5}, Qt::LeftButton},
        {"title", main->lblTitle, {10, 5}, Qt::RightButton},
        {"title2", main->lblTitle2, {5, 5}, Qt::MiddleButton},
        {"surface", main.get(), {500, 120}, Qt::RightButton},
    };
    for (const Case &c : cases) {
        const QPoint start = main->pos();
        QTest::mousePress(c.widget, c.button, {}, c.from);
        QTest::mouseMove(c.widget, c.from + QPoint(30, 20));
        QTest::mouseRelease(c.widget, c.button, {}, c.from + QPoint(30, 20));
        // Waits because the move may arrive through the event queue after the release.
        EXPECT_TRUE(QTest::qWaitFor([&] { return main->pos() == start + QPoint(30, 20); }))
            << c.where << " " << c.button;
    }
    // A press on a child control (the job list) moves nothing.
    const QPoint start = main->pos();
    QTest::mousePress(main->listviewDownload->viewport(), Qt::RightButton, {}, QPoint(20, 40));
    QTest::mouseMove(main->listviewDownload->viewport(), QPoint(60, 80));
    QTest::mouseRelease(main->listviewDownload->viewport(), Qt::RightButton, {}, QPoint(60, 80));
    // Lets any queued move run before checking that the window stayed put.
    QCoreApplication::processEvents();
    EXPECT_EQ(main->pos(), start);
}

enum class Outcome { Minimised, Hidden, Closed };

// One click on the minimise or close button, the tray option for that button, whether a tray
// exists, and what must follow.
struct WindowCase {
    const char *name;
    bool minimiseButton; // else the close button
    bool ticked;         // "Minimise to system tray" or "Close to system tray"
    bool trayAvailable;
    Outcome outcome;
};

class MinimiseAndClose : public MainWindowTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(MinimiseAndClose, FollowTheTraySettingsAtTheMomentOfTheClick) {
    const WindowCase &c = GetParam();
    // hasTray on the fake decides whether the window sees a system tray.
    tray->hasTray = c.trayAvailable;
    frmOptions *options = host->get();
    (c.minimiseButton ? options->chkMinimizetoTray : options->chkClosetoTray)->setChecked(c.ticked);
    // The live box counts, applied or not.
    ASSERT_TRUE(options->cmdApply->isEnabled() || !c.ticked);

    // The box is only ticked on the dialog, never applied, so the outcome shows the window reads
    // the live box at the moment of the click.
    click(c.minimiseButton ? main->btnMinimize : main->btnExit);
    switch (c.outcome) {
    case Outcome::Minimised:
        EXPECT_TRUE(main->isVisible());
        EXPECT_TRUE(main->isMinimized());
        EXPECT_TRUE(tray->present);
        break;
    case Outcome::Hidden:
        EXPECT_FALSE(main->isVisible());
        EXPECT_FALSE(main->isMinimized());
        EXPECT_TRUE(tray->present);
        main->TaskBarIcon1->MouseMessage(514); // the tray icon brings it back
        EXPECT_TRUE(main->isVisible());
        break;
    case Outcome::Closed:
        EXPECT_FALSE(main->isVisible());
        EXPECT_FALSE(tray->present) << "the exit sequence removes the icon";
        break;
    }
}

// A ticked box without a tray falls back to minimising, for the close button too.
INSTANTIATE_TEST_SUITE_P(
    Cases, MinimiseAndClose,
    ::testing::Values(WindowCase{"MinimiseUnticked", true, false, true, Outcome::Minimised},
                      WindowCase{"MinimiseTicked", true, true, true, Outcome::Hidden},
                      WindowCase{"MinimiseTickedNoTray", true, true, false, Outcome::Minimised},
                      WindowCase{"CloseUnticked", false, false, true, Outcome::Closed},
                      WindowCase{"CloseTicked", false, true, true, Outcome::Hidden},
                      WindowCase{"CloseTickedNoTray", false, true, false, Outcome::Minimised}),
    [](const ::testing::TestParamInfo<WindowCase> &p) { return std::string(p.param.name); });

enum class State { Normal, Minimised, Hidden };

struct ShowHideCase {
    const char *name;
    State before;
    State after;
};

class ShowHide : public MainWindowTest, public ::testing::WithParamInterface<ShowHideCase> {};

// The menu item minimises a normal window and shows a minimised or hidden one normally; in no case
// does it leave the window hidden.
TEST_P(ShowHide, NeverHidesTheWindow) {
    const ShowHideCase &c = GetParam();
    if (c.before == State::Minimised) {
        main->showMinimized();
    } else if (c.before == State::Hidden) {
        main->hide();
    }
    main->mnuShowHideMainWindow->trigger();
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->isMinimized(), c.after == State::Minimised);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShowHide,
    ::testing::Values(ShowHideCase{"NormalIsMinimised", State::Normal, State::Minimised},
                      ShowHideCase{"MinimisedComesBack", State::Minimised, State::Normal},
                      ShowHideCase{"HiddenIsShownNormal", State::Hidden, State::Normal}),
    [](const ::testing::TestParamInfo<ShowHideCase> &p) { return std::string(p.param.name); });

TEST_F(MainWindowTest, ShowHideTwiceRestoresTheWindow) {
    main->mnuShowHideMainWindow->trigger();
    EXPECT_TRUE(main->isMinimized());
    main->mnuShowHideMainWindow->trigger();
    EXPECT_FALSE(main->isMinimized());
    EXPECT_TRUE(main->isVisible());
}

// Each pass, first with the window shown and then hidden, adds a running job and answers No, which
// must leave the window, the icon and the rows as they were.
TEST_F(MainWindowTest, ExitFromTheTrayWithARunningJobAnsweredNoChangesNothing) {
    for (const bool hidden : {false, true}) {
        main->setVisible(!hidden);
        addRow(QStringLiteral("Pending..."));
        const int rows = main->listviewDownload->topLevelItemCount();
        MessageBoxSpy boxes;
        boxes.answer(QMessageBox::No);
        main->mnuExit->trigger();
        // The exact question, with its line break of carriage return and line feed.
        ASSERT_EQ(boxes.texts(), QStringList{"Some jobs are running?\r\nAre you sure you want to exit?"});
        EXPECT_EQ(main->isVisible(), !hidden);
        EXPECT_TRUE(tray->present);
        EXPECT_EQ(main->listviewDownload->topLevelItemCount(), rows);
    }
    // Answered Yes, the same exit removes the icon and closes the window.
    MessageBoxSpy boxes;
    boxes.answer(QMessageBox::Yes);
    main->mnuExit->trigger();
    EXPECT_FALSE(tray->present);
    EXPECT_FALSE(main->isVisible());
}

TEST_F(MainWindowTest, ExitWithFinishedJobsAsksNothing) {
    addRow(QStringLiteral("Finished! "));
    MessageBoxSpy boxes;
    host->get()->chkClosetoTray->setChecked(true);
    main->mnuExit->trigger(); // "Exit" ends the program whatever "Close to system tray" says
    EXPECT_TRUE(boxes.shown().isEmpty());
    // With only finished jobs no question is asked and the program ends.
    EXPECT_FALSE(tray->present);
}

TEST_F(MainWindowTest, TrayClicksShowTheWindowAndPopTheMenu) {
    main->hide();
    main->TaskBarIcon1->MouseMessage(515); // a double click shows nothing by itself
    EXPECT_FALSE(main->isVisible());
    main->TaskBarIcon1->MouseMessage(514);
    EXPECT_TRUE(main->isVisible());
    main->showMinimized();
    main->TaskBarIcon1->MouseMessage(514);
    EXPECT_FALSE(main->isMinimized());

    EXPECT_FALSE(main->mnuTray->isVisible());
    // Message 517 pops the tray menu; its four items come in this order.
    main->TaskBarIcon1->MouseMessage(517);
    EXPECT_TRUE(main->mnuTray->isVisible());
    const QStringList texts{"Show/Hide Main Window", "Enable video monitor engine",
                            QString::fromUtf8("Options\u2026"), "Exit"};
    QStringList shown;
    for (QAction *a : main->mnuTray->actions()) {
        shown << a->text();
    }
    EXPECT_EQ(shown, texts);
    // Closes the popup so it does not stay open into the next test.
    main->mnuTray->close();
}

TEST_F(MainWindowTest, MonitorSwitchFollowsTheTrayMenuAndTheOptions) {
    frmOptions *options = host->get();
    // The monitor starts on after Load.
    ASSERT_TRUE(detection->bEnableVideoMonitor);
    main->mnuEnableSniffer->trigger();
    // Triggering the menu item turns the monitor off and carries that to the menu check, the tray
    // picture and the options box.
    EXPECT_FALSE(main->mnuEnableSniffer->isChecked());
    EXPECT_FALSE(detection->bEnableVideoMonitor);
    EXPECT_FALSE(trayShowsActive());
    EXPECT_FALSE(options->chkEnableEngine->isChecked());
    EXPECT_FALSE(options->cmdApply->isEnabled()) << "the switch is no edit of the dialog";

    // Calling the slot directly turns it back on the same way, again without marking the dialog as
    // edited.
    main->mnuEnableSniffer_Click();
    EXPECT_TRUE(main->mnuEnableSniffer->isChecked());
    EXPECT_TRUE(detection->bEnableVideoMonitor);
    EXPECT_TRUE(trayShowsActive());
    EXPECT_TRUE(options->chkEnableEngine->isChecked());
    EXPECT_FALSE(options->cmdApply->isEnabled());

    // Apply with the box cleared: SettingChanged sets the switch, the menu and the picture.
    options->chkEnableEngine->setChecked(false);
    options->cmdApply_Click();
    EXPECT_FALSE(detection->bEnableVideoMonitor);
    EXPECT_FALSE(main->mnuEnableSniffer->isChecked());
    EXPECT_FALSE(trayShowsActive());
}

TEST_F(MainWindowTest, OptionsShowWithoutBlocking) {
    click(main->BtnOptions);
    EXPECT_TRUE(host->get()->isVisible());
    // Not modal, so the main window stays usable while the options are shown.
    EXPECT_FALSE(host->get()->isModal());
    host->get()->hide();
    main->mnuOptions->trigger();
    EXPECT_TRUE(host->get()->isVisible());
}

TEST_F(MainWindowTest, WebButtonsOpenTheLocalHelpPages) {
    UrlCatcher catcher;
    click(main->BtnAbout);
    click(main->BtnSites);
    // Both clicks reach the catcher, so neither page goes to a real browser.
    ASSERT_EQ(catcher.urls.size(), 2);
    EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(main->appPath + QStringLiteral("help/guide.html")));
    EXPECT_EQ(catcher.urls[1], QUrl::fromLocalFile(main->appPath + QStringLiteral("help/about.html")));
    // The web buttons are no page buttons and stay unchecked after the click.
    EXPECT_FALSE(main->BtnAbout->Checked());
}

TEST_F(MainWindowTest, HintPanelButtons) {
    main->picUACHint->show();
    // The second hint button only closes the panel.
    main->btnUACHint2->click();
    EXPECT_FALSE(main->picUACHint->isVisible());

    UrlCatcher catcher;
    main->picUACHint->show();
    // The first one opens the local tool, then closes the window, which takes the tray icon with
    // it.
    main->btnUACHint->click();
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(main->appPath + QStringLiteral("UAC-Tool")));
    EXPECT_FALSE(main->isVisible()) << "the window closes after";
    EXPECT_FALSE(tray->present);
}

TEST_F(MainWindowTest, NoTextOfTheSkinIsClippedWithEitherSubstituteFont) {
    for (const char *family : {"Liberation Sans", "DejaVu Sans"}) {
        ASSERT_TRUE(QFontDatabase::hasFamily(QLatin1String(family)))
            << family << " is installed by scripts/setup.sh";
        // applySkin returns the captions that did not fit; joining them gives an empty string when
        // none was clipped and a readable list when some were.
        EXPECT_EQ(main->applySkin(QLatin1String(family)).join(QLatin1Char('|')).toStdString(), "") << family;
    }
}

// Where the user is when a job ends.
enum class Window { Hidden, Inactive, Active };
// How the job ends: a download finishing or failing, a stop by the user, or a conversion finishing
// or failing.
enum class Ending { Downloaded, DownloadFailed, Stopped, Converted, ConversionFailed };

struct NoticeCase {
    const char *name;
    Window window;
    Ending ending;
    const char *title;  // nullptr: no notice
    const char *reason; // what follows the file's name after ": ", or nullptr
};

class EndNotices : public MainWindowTest, public ::testing::WithParamInterface<NoticeCase> {
protected:
    // Runs a job to its end the way the case says; returns its key.
    QString runToEnd(Ending ending) {
        // Download endings come from a job added with its final status; a stop starts a connecting
        // job and stops it; both conversion cases leave the switch for the code below, which
        // queues a real conversion and ends it through the fake encoder.
        switch (ending) {
        case Ending::Downloaded:
            return addJobShowing(*engine, fakes, folder, QStringLiteral("Finished! "));
        case Ending::DownloadFailed:
            return addJobShowing(*engine, fakes, folder, QStringLiteral("Failed!"));
        case Ending::Stopped: {
            const QString key = addJobShowing(*engine, fakes, folder, QStringLiteral("Connectting..."));
            engine->stop(key);
            return key;
        }
        case Ending::Converted:
        case Ending::ConversionFailed:
            break;
        }
        const QString source = folder + QStringLiteral("clip.flv");
        // Creates the source file, empty, so the conversion has an input to start from.
        QFile(source).open(QIODevice::WriteOnly);
        const QString key =
            engine->addConversion({source, folder, QStringLiteral("AVI - DivX Video Standard (*.avi)")});
        FakeEncoder *encoder = nullptr;
        // Waits until the engine has made an encoder and it is converting, taking the newest one.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            encoder = fakes.encoders.isEmpty() ? nullptr : fakes.encoders.last().data();
            return encoder != nullptr && encoder->converting;
        }));
        if (encoder != nullptr && ending == Ending::Converted) {
            encoder->complete("converted");
        } else if (encoder != nullptr) {
            // The failure text becomes the reason shown after the file's name.
            emit encoder->failed(QStringLiteral("The input has no video"));
        }
        return key;
    }
    // Shown and activated in the Inactive case, so the main window is visible but not active.
    QWidget other; // the window the user works in instead
};

TEST_P(EndNotices, TellOfEndedJobsOnlyWhenTheUserIsNotLooking) {
    const NoticeCase &c = GetParam();
    switch (c.window) {
    case Window::Hidden:
        main->hide();
        break;
    case Window::Inactive:
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        ASSERT_TRUE(main->isVisible());
        ASSERT_FALSE(main->isActiveWindow());
        break;
    case Window::Active:
        main->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
        break;
    }
    const QString key = runToEnd(c.ending);
    const Job *job = engine->find(key);
    ASSERT_NE(job, nullptr);
    if (c.title == nullptr) {
        // Google Test evaluates the streamed message only when the check fails, so first() is read
        // only when a notice exists.
        EXPECT_TRUE(tray->notices.isEmpty()) << tray->notices.first().title.toStdString();
        return;
    }
    // Exactly one notice for the one ended job.
    ASSERT_EQ(tray->notices.size(), 1);
    EXPECT_EQ(tray->notices[0].title, QLatin1String(c.title));
    EXPECT_EQ(tray->notices[0].text,
              c.reason ? job->name + QStringLiteral(": ") + QLatin1String(c.reason) : job->name);
    EXPECT_FALSE(job->name.isEmpty());
}

// Notices come only when the window is hidden or not active and the job ended on its own; a stop
// by the user gives none.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndNotices,
    ::testing::Values(
        NoticeCase{"HiddenDownloadFinished", Window::Hidden, Ending::Downloaded, "Download finished",
                   nullptr},
        NoticeCase{"HiddenDownloadFailed", Window::Hidden, Ending::DownloadFailed, "Download failed",
                   "HTTP 500"},
        NoticeCase{"InactiveConversionFinished", Window::Inactive, Ending::Converted, "Conversion finished",
                   nullptr},
        NoticeCase{"HiddenConversionFailed", Window::Hidden, Ending::ConversionFailed, "Conversion failed",
                   "The input has no video"},
        NoticeCase{"HiddenStoppedByTheUser", Window::Hidden, Ending::Stopped, nullptr, nullptr},
        NoticeCase{"ActiveDownloadFinished", Window::Active, Ending::Downloaded, nullptr, nullptr},
        NoticeCase{"ActiveDownloadFailed", Window::Active, Ending::DownloadFailed, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<NoticeCase> &p) { return std::string(p.param.name); });

TEST_F(MainWindowTest, AClickOnTheNoticeShowsTheWindowWithTheJobSelected) {
    // A running job, selected and clicked, gives the running set of buttons: Stop on, Start off.
    const QString running = addJobShowing(*engine, fakes, folder, QStringLiteral("Downloading (43%)"));
    main->Jobs->Select(running);
    main->listviewDownload_ItemClick();
    ASSERT_TRUE(main->SpeedBtnStop->isEnabled());
    ASSERT_FALSE(main->SpeedBtnStart->isEnabled());
    // Moving to the guide page and hiding the window means the notice click must undo both.
    click(main->BtnGUIDE);
    main->hide();

    addRow(QStringLiteral("Finished! "));
    const QString failed = addJobShowing(*engine, fakes, folder, QStringLiteral("Failed!"));
    // Two notices, the finished job's and the failed job's.
    ASSERT_EQ(tray->notices.size(), 2);
    tray->clickNotice(); // the last notice: the failed job's

    EXPECT_TRUE(main->isVisible());
    EXPECT_FALSE(main->isMinimized());
    EXPECT_TRUE(main->btnDownload->Checked());
    EXPECT_TRUE(main->frameDownload->isVisible());
    // The notice selects its own job, not the one selected before.
    EXPECT_EQ(main->Jobs->SelectedKey(), failed);
    EXPECT_EQ(main->listviewDownload->selectedItems().size(), 1);
    // The buttons are the failed job's, as a click on its row gives them.
    EXPECT_TRUE(main->SpeedBtnStop->isVisible());
    EXPECT_FALSE(main->SpeedBtnStop->isEnabled());
    EXPECT_TRUE(main->SpeedBtnStart->isEnabled());
    EXPECT_TRUE(main->mnuResume->isEnabled());
    EXPECT_FALSE(main->mnuPlay->isEnabled());
    // mnuMain stays closed; only the enabled states of the items checked above follow the job.
    EXPECT_FALSE(main->mnuMain->isVisible());

    // A notice whose job has gone since only brings the window back.
    main->hide();
    // Removing the failed job leaves the last notice pointing at a job that no longer exists.
    engine->remove(failed);
    tray->clickNotice();
    EXPECT_TRUE(main->isVisible());
    // Still two notices: the click added none.
    EXPECT_EQ(tray->notices.size(), 2);
}

} // namespace

#include "frmMain_shell_test.moc"
