// Whole jobs against the test HTTP server and the real encoder.
#include "JobsTestSupport.h"

#include "core/platform/ProcessList.h"
#include "core/settings/ProfileIni.h"
#include "support/TestFiles.h"
#include "ui/controls/ComboXP.h"
#include "ui/controls/PictureButton.h"
#include "ui/forms/JobList.h"
#include "ui/forms/frmConvertnew.h"
#include "ui/forms/frmDownload.h"
#include "ui/forms/frmOptions.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include <unistd.h>

namespace {

using Jobs = JobsTest;

// Opens of files and folders asked of the desktop, answered without a desktop.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    // Registering this object for the file scheme sends every local-file open asked of
    // QDesktopServices to open() instead of a desktop. The destructor removes the handler, so
    // later tests get the default again.
    OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QStringList paths;
public slots:
    void open(const QUrl &url) { paths << url.toLocalFile(); }
};

} // namespace

// Checks the row and toolbar right after the start, then compares the saved file's hash with the
// served clip. Completed is the file size in MiB with two decimals: for example, 1048576 bytes
// gives "1.00MB".
TEST_F(Jobs, DownloadOnlyFinishesWithTheServedBytes) {
    const QString key = download(url("/file/clip.flv"));
    EXPECT_EQ(status(key), QStringLiteral("Connectting..."));
    EXPECT_EQ(engine->running(), 1);
    EXPECT_TRUE(engine->isRunning(key));
    EXPECT_TRUE(main->SpeedBtnStop->isEnabled());
    EXPECT_FALSE(main->SpeedBtnStart->isEnabled());
    ASSERT_TRUE(waitForStatus(key, QStringLiteral("Finished! ")));
    EXPECT_EQ(status(key), QStringLiteral("Finished! "));
    const QString file = downloads + QStringLiteral("clip_0.flv");
    EXPECT_EQ(sha256Of(file), sha256Of(shortClip()));
    EXPECT_EQ(main->Jobs->Text(key, JobRow::Speed), QStringLiteral(" - "));
    EXPECT_EQ(main->Jobs->Text(key, JobRow::Completed),
              QString::number(QFileInfo(file).size() / 1048576.0, 'f', 2) + QStringLiteral("MB"));
    EXPECT_EQ(engine->running(), 0);
    EXPECT_TRUE(waitFor([&] { return !engine->isRunning(key); }));
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".part")));
}

// The recorded history shows steps a poll would miss. The first text is the connect text, the
// first conversion text is at 1% and the last is the finish. The converted file gets "(1)" after
// the downloaded name, and Size and Completed both show its size.
TEST_F(Jobs, DownloadThenConvert) {
    const QString key = download(url("/file/clip.flv"), QStringLiteral("AVI - DivX Video Standard (*.avi)"));
    ASSERT_TRUE(waitForStatus(key, QStringLiteral("Finished! "), 60000)) << status(key).toStdString();
    const QStringList shown = history(key);
    ASSERT_GE(shown.size(), 3) << shown.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(shown.first(), QStringLiteral("Connectting..."));
    EXPECT_EQ(shown.filter(QStringLiteral("Converting (")).first(), QStringLiteral("Converting (1%)"));
    EXPECT_EQ(shown.last(), QStringLiteral("Finished! "));
    EXPECT_EQ(main->Jobs->Text(key, JobRow::Name), QStringLiteral("clip_0(1).avi"));
    const QString output = downloads + QStringLiteral("clip_0(1).avi");
    EXPECT_EQ(probeFormat(output), QStringLiteral("avi"));
    const QString size = QString::number(QFileInfo(output).size() / 1048576.0, 'f', 2) + QStringLiteral("MB");
    EXPECT_EQ(main->Jobs->Text(key, JobRow::Size), size);
    EXPECT_EQ(main->Jobs->Text(key, JobRow::Completed), size);
    EXPECT_TRUE(QFileInfo::exists(downloads + QStringLiteral("clip_0.flv"))); // the original stays
    EXPECT_EQ(engine->running(), 0);
}

// With the options' delete-original box checked, the downloaded flv is gone once the MP3 is made.
TEST_F(Jobs, ConvertDeletesTheOriginalWhenSet) {
    options->get()->chkDeleteOriginalFile->setChecked(true);
    const QString key = download(url("/file/clip.flv"), QStringLiteral("MP3 - MPEG Layer-3 Audio (*.mp3)"));
    ASSERT_TRUE(waitForStatus(key, QStringLiteral("Finished! "), 60000)) << status(key).toStdString();
    EXPECT_EQ(probeFormat(downloads + QStringLiteral("clip_0(1).mp3")), QStringLiteral("mp3"));
    EXPECT_FALSE(QFileInfo::exists(downloads + QStringLiteral("clip_0.flv")));
}

TEST_F(Jobs, StopDuringTransferCancelsAndStartsTheNextPendingJob) {
    engine->setMaxJobs(1); // one job at a time
    // A slow transfer that holds the only slot while the second job waits as pending.
    const QString slow = download(url("/drip/100000/5/slow.flv"));
    const QString queued = download(url("/file/clip.flv"));
    EXPECT_EQ(status(slow), QStringLiteral("Connectting..."));
    EXPECT_EQ(status(queued), QStringLiteral("Pending..."));
    EXPECT_FALSE(engine->isRunning(queued));
    // Waits until the server has sent some body bytes, so the stop below lands in the middle of a
    // transfer.
    ASSERT_TRUE(
        waitFor([&] { return server.requests().size() >= 1 && server.requests()[0].bodyBytesSent > 0; }));
    const QString target = downloads + main->Jobs->Text(slow, JobRow::Name);
    EXPECT_EQ(QFileInfo(target).size(), 0); // created empty, untouched while it runs

    select(slow);
    // Stop ends the selected slow job and its slot passes at once to the queued job, so running()
    // stays at 1 instead of dropping to 0.
    main->SpeedBtnStop_Click();
    EXPECT_EQ(status(slow), QStringLiteral("Cancelled!"));
    EXPECT_EQ(main->Jobs->Text(slow, JobRow::Speed), QStringLiteral(" - "));
    EXPECT_EQ(status(queued), QStringLiteral("Connectting...")); // the topmost pending row took the slot
    EXPECT_EQ(engine->running(), 1);
    EXPECT_EQ(QFileInfo(target).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));

    // A second Stop on the stopped row counts nothing off again.
    select(slow);
    main->SpeedBtnStop_Click();
    EXPECT_EQ(engine->running(), 1);
    ASSERT_TRUE(waitForStatus(queued, QStringLiteral("Finished! ")));
    EXPECT_EQ(engine->running(), 0);
}

// Stop keeps what has come in the spool; Start goes on from there, over the connections the options
// give, and fetches only the rest.
TEST_F(Jobs, StopThenStartGoesOnWhereTheDownloadStopped) {
    // 8 MiB are written into the clip folder, which the server serves, so "/file/big.flv" can be
    // fetched over several connections.
    const QByteArray body = QByteArray::fromStdString(TestHttpServer::body(8 * 1024 * 1024));
    const QString served = clipFolder() + QStringLiteral("/big.flv");
    QFile out(served);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(out.write(body), body.size());
    out.close();
    server.setRatePerConnection(512 * 1024); // about two seconds over eight connections
    const QString key = download(url("/file/big.flv"));
    const QString file = downloads + QStringLiteral("big_0.flv");
    const QString spool = file + QStringLiteral(".part");
    // "Downloading (" has 13 characters, so mid(13) starts at the percentage and section up to '%'
    // keeps its digits. For example, "Downloading (42%)" gives 42. The wait ends at 30% or more.
    ASSERT_TRUE(waitFor([&] {
        const QString s = status(key);
        return s.startsWith(QLatin1String("Downloading (")) &&
               s.mid(13).section(QLatin1Char('%'), 0, 0).toInt() >= 30;
    }));
    EXPECT_GT(server.requests().size(), 2u); // the file came over several connections

    select(key);
    QTest::mouseClick(main->SpeedBtnStop, Qt::LeftButton);
    EXPECT_EQ(status(key), QStringLiteral("Cancelled!"));
    EXPECT_TRUE(QFileInfo::exists(spool));
    EXPECT_EQ(QFileInfo(file).size(), 0); // the target waits for the whole file
    // The bytes sent so far are noted, so only what the resume fetches is counted below.
    const std::uint64_t sentBefore = server.totalBodyBytesSent();

    select(key);
    QTest::mouseClick(main->SpeedBtnStart, Qt::LeftButton);
    ASSERT_TRUE(waitForStatus(key, QStringLiteral("Finished! ")));
    EXPECT_EQ(sha256Of(file), sha256Of(served));
    EXPECT_FALSE(QFileInfo::exists(spool));
    // At least 30% arrived before the stop, so a resume sends under 80% of 8388608 bytes, that is
    // under 6710886. A fresh start would send them all again.
    EXPECT_LT(server.totalBodyBytesSent() - sentBefore, static_cast<std::uint64_t>(body.size()) * 4 / 5);
}

TEST_F(Jobs, FailedTransferEndsTheJobAndCanBeRestarted) {
    engine->setMaxJobs(1);
    // The 404 job fails and frees the only slot for the queued clip. Its tooltip carries the
    // status code.
    const QString missing = download(url("/status/404"));
    const QString queued = download(url("/file/clip.flv"));
    ASSERT_TRUE(waitForStatus(missing, QStringLiteral("Failed!")));
    EXPECT_TRUE(main->Jobs->ToolTip(missing).contains(QStringLiteral("404")))
        << main->Jobs->ToolTip(missing).toStdString();
    EXPECT_EQ(main->Jobs->Text(missing, JobRow::Speed), QStringLiteral(" - "));
    ASSERT_TRUE(waitForStatus(queued, QStringLiteral("Finished! "))); // the slot went to the next job
    EXPECT_EQ(engine->running(), 0);
    EXPECT_TRUE(waitFor([&] { return (engine->running() == 0); }));
    const QString target = downloads + main->Jobs->Text(missing, JobRow::Name);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));

    // Stop on the failed row changes nothing; a double-click starts it again.
    select(missing);
    main->SpeedBtnStop_Click();
    EXPECT_EQ(engine->running(), 0);
    main->listviewDownload_DblClick();
    EXPECT_EQ(status(missing), QStringLiteral("Connectting..."));
    // The restarted job fails the same way, and the count of running jobs returns to 0.
    ASSERT_TRUE(waitForStatus(missing, QStringLiteral("Failed!")));
    EXPECT_EQ(engine->running(), 0);
}

// A target folder that does not exist makes the job fail with a non-empty tooltip.
TEST_F(Jobs, TargetFolderThatDoesNotExistFails) {
    frmDownload *d = offer(url("/file/clip.flv"));
    d->ComboTargetPath->setText(dir.path() + QStringLiteral("/gone/"));
    d->CmdStartDownload_Click();
    const QString key = d->FileKey;
    ASSERT_TRUE(waitForStatus(key, QStringLiteral("Failed!")));
    EXPECT_FALSE(main->Jobs->ToolTip(key).isEmpty());
    EXPECT_EQ(engine->running(), 0);
    // The buttons are those of a failed row without a click on it.
    EXPECT_TRUE(main->SpeedBtnStart->isEnabled());
    EXPECT_FALSE(main->SpeedBtnStop->isEnabled());
}

// A finished row started again keeps its own name instead of taking a "(1)" variant, and the list
// still holds one row.
TEST_F(Jobs, FinishedRowRestartsUnderTheSameName) {
    const QString key = download(url("/file/clip.flv"));
    ASSERT_TRUE(waitForStatus(key, QStringLiteral("Finished! ")));
    const QString file = downloads + QStringLiteral("clip_0.flv");
    QFile::resize(file, 10); // damaged since: the restart fetches it whole again
    select(key);
    main->SpeedBtnStart_Click();
    EXPECT_EQ(status(key), QStringLiteral("Connectting..."));
    ASSERT_TRUE(
        waitFor([&] { return status(key) == QStringLiteral("Finished! ") && engine->running() == 0; }));
    EXPECT_EQ(main->Jobs->Text(key, JobRow::Name), QStringLiteral("clip_0.flv"));
    EXPECT_EQ(sha256Of(file), sha256Of(shortClip()));
    EXPECT_EQ(main->Jobs->Count(), 1);
}

// Deleting the pending row leaves the running count at 1. Deleting the finished row empties the
// list but leaves the downloaded file on disk.
TEST_F(Jobs, DeletePendingAndFinishedRowsKeepsFilesAndCounts) {
    engine->setMaxJobs(1);
    const QString first = download(url("/drip/400/2/first.flv"));
    const QString pending = download(url("/file/clip.flv"));
    EXPECT_EQ(status(pending), QStringLiteral("Pending..."));
    select(pending);
    main->SpeedBtnDelete_Click();
    EXPECT_FALSE(main->Jobs->Contains(pending));
    EXPECT_EQ(engine->running(), 1);
    ASSERT_TRUE(waitForStatus(first, QStringLiteral("Finished! ")));
    select(first);
    main->SpeedBtnDelete_Click();
    EXPECT_EQ(main->Jobs->Count(), 0);
    EXPECT_EQ(engine->running(), 0);
    EXPECT_TRUE(QFileInfo::exists(downloads + QStringLiteral("first_0.flv")));
}

// The trigger runs from the event loop at the first conversion text, so the delete lands while the
// encoder is alive. The test then waits for that process to leave the process list and checks that
// the downloaded flv is intact.
TEST_F(Jobs, DeleteDuringConversionEndsTheEncoderAndKeepsTheDownload) {
    const QString clip = longClip();
    ASSERT_FALSE(clip.isEmpty());
    const QString key =
        download(url("/file/long.flv"), QStringLiteral("MPEG - MPEG-2 Video Optimal (*.mpg)"));
    bool encoderSeen = false;
    bool deleted = false;
    onStatus(key, QStringLiteral("Converting ("), [&] {
        // Records whether the encoder process was running at the moment of the delete.
        encoderSeen = ProcessList::IsProcessRunning(QStringLiteral("avformat.dll"), false, ::getpid());
        select(key);
        main->SpeedBtnDelete_Click();
        deleted = true;
    });
    ASSERT_TRUE(waitFor([&] { return deleted; }, 60000)) << status(key).toStdString();
    EXPECT_TRUE(encoderSeen);
    EXPECT_FALSE(main->Jobs->Contains(key));
    EXPECT_EQ(engine->running(), 0);
    EXPECT_TRUE(waitFor(
        [&] { return !ProcessList::IsProcessRunning(QStringLiteral("avformat.dll"), false, ::getpid()); }));
    EXPECT_TRUE(waitFor([&] { return (engine->running() == 0); }));
    EXPECT_EQ(sha256Of(downloads + QStringLiteral("long_0.flv")), sha256Of(clip));
}

// Five slow jobs with a limit of two. Right after adding them, exactly two rows show the connect
// or downloading text and three show pending.
TEST_F(Jobs, SeveralJobsAtOnceStayWithinTheLimit) {
    engine->setMaxJobs(2); // two at a time
    QStringList keys;
    for (int i = 0; i < 5; ++i) {
        keys << download(url("/drip/300/3/part" + std::to_string(i) + ".flv"));
    }
    int running = 0;
    int pending = 0;
    for (const QString &k : keys) {
        running += status(k) == QStringLiteral("Connectting...") ||
                   status(k).startsWith(QStringLiteral("Downloading"));
        pending += status(k) == QStringLiteral("Pending...");
    }
    EXPECT_EQ(running, 2);
    EXPECT_EQ(pending, 3);
    EXPECT_EQ(engine->running(), 2);
    ASSERT_TRUE(waitFor([&] {
        // Because this EXPECT sits inside the wait, the limit is checked at every poll and not
        // only at the end.
        EXPECT_LE(engine->running(), 2);
        for (const QString &k : keys) {
            if (status(k) != QStringLiteral("Finished! ")) {
                return false;
            }
        }
        return true;
    })) <<
        [&] {
            std::string out;
            for (const QString &k : keys) {
                out += (main->Jobs->Text(k, JobRow::Name) + QStringLiteral(": ") +
                        history(k).join(QLatin1Char('|')) + QStringLiteral(" tip ") + main->Jobs->ToolTip(k) +
                        QLatin1Char('\n'))
                           .toStdString();
            }
            return out;
        }();
    EXPECT_EQ(engine->running(), 0);
    // Five distinct keys, although all were made in one burst.
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), 5);
}

// Once the file is removed by hand, a double-click reports it with one message box and opens
// nothing. Start then fetches it again to the same path.
TEST_F(Jobs, AFileRemovedByHandIsSaidGoneAndStartFetchesItAgain) {
    OpenedUrls opened;
    const QString key = download(url("/file/clip.flv"));
    ASSERT_TRUE(waitForStatus(key, QStringLiteral("Finished! ")));
    const QString file = downloads + QStringLiteral("clip_0.flv");
    ASSERT_TRUE(QFile::remove(file));

    // A double-click on a finished row plays it: the file is gone, and the user is told so.
    const QPoint row = main->listviewDownload->visualItemRect(main->Jobs->Item(key)).center();
    // What a window system delivers for it: a click, then the second press as a double-click.
    QTest::mouseClick(main->listviewDownload->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(main->listviewDownload->viewport(), Qt::LeftButton, {}, row);
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("The file is gone: ") + file});
    EXPECT_TRUE(opened.paths.isEmpty());

    // Clicked at (4, 4), a point inside the button.
    QTest::mouseClick(main->SpeedBtnStart, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(status(key), QStringLiteral("Connectting..."));
    ASSERT_TRUE(
        waitFor([&] { return status(key) == QStringLiteral("Finished! ") && engine->running() == 0; }));
    EXPECT_EQ(sha256Of(file), sha256Of(shortClip()));
}

TEST_F(Jobs, ListCommands) {
    OpenedUrls opened;
    main->Location(); // an empty list shows the download folder
    EXPECT_EQ(opened.paths, QStringList{downloads});

    const QString key = download(url("/file/clip.flv"));
    ASSERT_TRUE(waitForStatus(key, QStringLiteral("Finished! ")));
    select(key);
    // The item-click handler enables Play and Convert for a finished row.
    main->listviewDownload_ItemClick();
    EXPECT_TRUE(main->mnuPlay->isEnabled());
    EXPECT_TRUE(main->mnuConvert->isEnabled());
    main->listviewDownload_DblClick(); // a finished row plays
    EXPECT_EQ(opened.paths.last(), downloads + QStringLiteral("clip_0.flv"));
    // CopyURL puts the selected row's URL on the clipboard.
    main->CopyURL();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), url("/file/clip.flv"));
    main->Location();
    EXPECT_EQ(opened.paths.last(), downloads);
}

// Three rows in three states: a finished one, one added without starting (shown as cancelled) and
// a slow one still downloading.
TEST_F(Jobs, RightClickOnARowPopsUpItsMenu) {
    const QString finished = download(url("/file/clip.flv"));
    ASSERT_TRUE(waitForStatus(finished, QStringLiteral("Finished! ")));
    frmDownload *later = offer(url("/file/clip.flv"));
    later->Check_downloadnow->setChecked(false);
    later->CmdStartDownload_Click();
    const QString cancelled = later->FileKey;
    frmDownload *now = offer(url("/drip/4000/10/slow.flv"));
    now->Check_downloadnow->setChecked(true); // the dialog remembers the last choice
    now->CmdStartDownload_Click();
    const QString running = now->FileKey;
    ASSERT_TRUE(waitForStatus(running, QStringLiteral("Downloading (")))
        << history(running).join(u'|').toStdString();

    struct Case {
        QString key;
        bool resume, stop, play, location, convert;
    };
    // Each case gives the enabled state of Resume, Stop, Play, Location and Convert in that row's
    // menu. Delete and Copy URL must be enabled in every case.
    const Case cases[] = {
        {finished, true, false, true, true, true},
        {cancelled, true, false, false, false, true},
        {running, false, true, false, false, false},
    };
    for (const Case &c : cases) {
        // The selection is cleared first, so the SelectedKey check proves the right click itself
        // selected the row.
        main->listviewDownload->clearSelection();
        rightClick(c.key);
        ASSERT_TRUE(QTest::qWaitFor([&] { return main->mnuMain->isVisible(); }))
            << status(c.key).toStdString();
        EXPECT_EQ(main->Jobs->SelectedKey(), c.key);
        EXPECT_EQ(main->mnuResume->isEnabled(), c.resume) << status(c.key).toStdString();
        EXPECT_EQ(main->mnuStop->isEnabled(), c.stop) << status(c.key).toStdString();
        EXPECT_EQ(main->mnuPlay->isEnabled(), c.play) << status(c.key).toStdString();
        EXPECT_EQ(main->mnuLocation->isEnabled(), c.location) << status(c.key).toStdString();
        EXPECT_EQ(main->mnuConvert->isEnabled(), c.convert) << status(c.key).toStdString();
        EXPECT_TRUE(main->mnuDelete->isEnabled());
        EXPECT_TRUE(main->mnuCopyURL->isEnabled());
        // The menu is hidden by hand before the next case opens it again.
        main->mnuMain->hide();
    }

    // A right click beside the rows, then a left click on a row: no menu.
    const QRect last = main->listviewDownload->visualItemRect(main->Jobs->Item(running));
    // Three row heights below the last row there are no rows, only empty list space.
    rightClickAt(QPoint(last.center().x(), last.bottom() + 3 * last.height()));
    QTest::mouseClick(main->listviewDownload->viewport(), Qt::LeftButton, {},
                      main->listviewDownload->visualItemRect(main->Jobs->Item(finished)).center());
    // Pending events are handled, so a menu about to show would already be visible.
    QCoreApplication::processEvents();
    EXPECT_FALSE(main->mnuMain->isVisible());

    // Both entries that only the menu has work from it.
    const auto choose = [&](const QString &key, QAction *entry) {
        rightClick(key);
        ASSERT_TRUE(QTest::qWaitFor([&] { return main->mnuMain->isVisible(); }));
        // The click lands on the middle of the entry's rectangle inside the menu.
        QTest::mouseClick(main->mnuMain, Qt::LeftButton, {}, main->mnuMain->actionGeometry(entry).center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !main->mnuMain->isVisible(); }));
    };
    choose(finished, main->mnuCopyURL);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), url("/file/clip.flv"));
    choose(finished, main->mnuConvert);
    frmConvertnew *convert = nullptr;
    // The Convert entry opens a converter window. It is looked for among the visible top-level
    // widgets and must have the finished file as input.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *c = qobject_cast<frmConvertnew *>(w); c && c->isVisible()) {
                convert = c;
            }
        }
        return convert != nullptr;
    }));
    EXPECT_EQ(convert->txtInputFile->text(), downloads + QStringLiteral("clip_0.flv"));
    convert->close();
}

// One row of the settings table: the case name, the text stored in the settings file and the job
// limit expected after loading.
struct MaxJobsCase {
    const char *name;
    const char *stored; // nullptr: no such line
    int shown;
};

// "Max simultaneous jobs" as setting.ini may hold it: an unusable value keeps the delivered 3.
class MaxJobs : public JobsTest, public ::testing::WithParamInterface<MaxJobsCase> {
protected:
    // Runs before the window loads, so the loaded options read the rewritten value.
    void beforeLoad() override {
        const char *stored = GetParam().stored;
        fx.rewriteSetting(QStringLiteral("Max simultaneous jobs"),
                          stored ? QString::fromUtf8(stored) : QString());
    }
};

TEST_P(MaxJobs, AnOfferedDownloadStarts) {
    const MaxJobsCase &c = GetParam();
    // Per the table, only 5 is kept as stored. Missing, empty, non-numeric, 0 and 99 all give 3.
    EXPECT_EQ(options->get()->cboJobs->currentText(), QString::number(c.shown));
    EXPECT_EQ(engine->maxJobs(), c.shown);
    const QString key = download(url("/file/clip.flv"));
    EXPECT_EQ(status(key), QStringLiteral("Connectting..."));
    ASSERT_TRUE(waitForStatus(key, QStringLiteral("Finished! ")));
    // The file keeps what it had until the next Apply.
    const QString stored =
        ProfileIni::read(programFolder + QStringLiteral("setting.ini"), QStringLiteral("Download"),
                         QStringLiteral("Max simultaneous jobs"));
    // Loading writes no corrected value back: the file holds what beforeLoad wrote, or reads back
    // empty in the missing case.
    EXPECT_EQ(stored, c.stored ? QString::fromUtf8(c.stored) : QString());
}

INSTANTIATE_TEST_SUITE_P(Values, MaxJobs,
                         ::testing::Values(MaxJobsCase{"Missing", nullptr, 3}, MaxJobsCase{"Empty", "", 3},
                                           MaxJobsCase{"NotANumber", "abc", 3}, MaxJobsCase{"Zero", "0", 3},
                                           MaxJobsCase{"TooMany", "99", 3}, MaxJobsCase{"Five", "5", 5}),
                         [](const ::testing::TestParamInfo<MaxJobsCase> &p) {
                             return std::string(p.param.name);
                         });

// With one slot, the first convert job shows "Preparing..." and the second waits as pending. Their
// outputs take "(1)" and "(2)" after the input's name, and a convert row shows " - " as its URL.
TEST_F(Jobs, ConvertAFileJobAndItsPendingRestart) {
    engine->setMaxJobs(1);
    auto *first = new frmConvertnew(*main);
    first->txtInputFile->setText(shortClip());
    EXPECT_EQ(first->ComboConvertType->Text(), QStringLiteral("AVI - DivX Video Standard (*.avi)"));
    first->txtOutputPath->setText(downloads);
    first->btnConvert_Click();
    const QString a = first->FileKey;
    EXPECT_EQ(status(a), QStringLiteral("Preparing..."));
    EXPECT_EQ(main->Jobs->Text(a, JobRow::Name), QStringLiteral("clip(1).avi"));
    EXPECT_EQ(main->Jobs->Text(a, JobRow::ActionType), QStringLiteral("Convert"));
    EXPECT_EQ(main->Jobs->Text(a, JobRow::URL), QStringLiteral(" - "));

    auto *second = new frmConvertnew(*main);
    second->txtInputFile->setText(shortClip());
    second->txtOutputPath->setText(downloads);
    second->btnConvert_Click();
    const QString b = second->FileKey;
    EXPECT_EQ(status(b), QStringLiteral("Pending..."));
    EXPECT_EQ(main->Jobs->Text(b, JobRow::Name), QStringLiteral("clip(2).avi"));

    ASSERT_TRUE(waitForStatus(a, QStringLiteral("Finished! "), 60000)) << status(a).toStdString();
    ASSERT_TRUE(waitForStatus(b, QStringLiteral("Finished! "), 60000)) << status(b).toStdString();
    EXPECT_EQ(probeFormat(downloads + QStringLiteral("clip(1).avi")), QStringLiteral("avi"));
    EXPECT_EQ(probeFormat(downloads + QStringLiteral("clip(2).avi")), QStringLiteral("avi"));
    EXPECT_EQ(engine->running(), 0);
}

// A settings file as input makes the conversion fail, with a non-empty tooltip and no running job
// left.
TEST_F(Jobs, ConversionWithoutAnEncoderFails) {
    auto *dialog = new frmConvertnew(*main);
    dialog->txtInputFile->setText(programFolder + QStringLiteral("setting.ini")); // not media
    dialog->txtOutputPath->setText(downloads);
    dialog->btnConvert_Click();
    const QString key = dialog->FileKey;
    ASSERT_TRUE(waitForStatus(key, QStringLiteral("Failed!"), 60000)) << status(key).toStdString();
    EXPECT_FALSE(main->Jobs->ToolTip(key).isEmpty());
    EXPECT_EQ(engine->running(), 0);
    EXPECT_FALSE(QFileInfo::exists(downloads + main->Jobs->Text(key, JobRow::Name))); // no empty output left
}

#include "Jobs_test.moc"
