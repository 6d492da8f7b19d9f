// The main window's detection: from a message in its message window, through the five size probes
// against the test server, to the new-download dialog.
#include "TestHttpServer.h"
#include "core/detect/SnifferVC.h"
#include "core/detect/frmMessage.h"
#include "core/transfer/DownloaderIII.h"
#include "support/MainWindowFixture.h"
#include "support/MessageBoxSpy.h"
#include "ui/forms/OptionsHost.h"
#include "ui/forms/frmDownload.h"
#include "ui/forms/frmMain.h"
#include "ui/forms/frmOptions.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace {

// SetUp starts the test server before loading the main window, and an ASSERT failure there ends
// SetUp, so a test body runs only when both succeeded.
class DetectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(fx.load());
    }
    QString url(const std::string &path) const { return QString::fromStdString(server.url(path)); }
    // A captured request for url, as the capture service hands it over.
    void capture(const QString &address) {
        const QUrl u(address);
        fx.detection->Sniffer1->mfrmMessage()->setMessageText(
            QStringLiteral("GET %1 HTTP/1.1\r\nHost: %2:%3\r\nReferer: http://www.quillo.com/watch\r\n\r\n")
                .arg(u.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority), u.host())
                .arg(u.port()));
    }
    // Download dialogs are found as children of the main window, whether visible or not.
    QList<frmDownload *> dialogs() const { return main->findChildren<frmDownload *>(); }

    TestHttpServer server;
    MessageBoxSpy boxes;
    // The same type list as in the analysis tests, with every type followed by a semicolon.
    MainWindowFixture fx{
        QStringLiteral(".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;.mpg;.mpeg;"
                       ".mp3;.wma;.mp3;.wav;")};
    // References into the fixture, so tests reach the options form and the main window by short
    // names.
    std::unique_ptr<OptionsHost> &options = fx.options;
    std::unique_ptr<frmMain> &main = fx.main;
};

// The body is 3407872 bytes, and 3407872 / 1048576 = 3.25, shown as "File Size:3.25MB". The
// capture takes probe 0 and moves ProbeIndex to 1 at once, while the dialog only appears after the
// probe's report.
TEST_F(DetectionTest, CapturedRequestIsProbedAndOfferedWithItsSize) {
    const QString clip = url("/bytes/3407872?clip.mp4");
    capture(clip);
    EXPECT_EQ(fx.detection->LastURL, clip);
    EXPECT_EQ(fx.detection->DownloaderIII1[0]->URL(), clip);
    EXPECT_EQ(fx.detection->ProbeIndex, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fx.detection->PopURLS.isEmpty(); }, 20000));
    ASSERT_EQ(dialogs().size(), 1);
    const frmDownload *d = dialogs().front();
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->lblURL->text(), clip);
    EXPECT_EQ(d->lblFileSize->text(), QStringLiteral("File Size:3.25MB"));
    EXPECT_EQ(fx.detection->PopURLS.value(d->PopKey()), clip);
    EXPECT_EQ(fx.detection->RecentSizes.Peek(2), Currency::fromBytes(3407872));
}

// A server that never tells the total, and a file too small to be media: probed, never offered.
TEST_F(DetectionTest, SizesThatDoNotPassOpenNothing) {
    // The gate judges inside each progress report: these watch the reports of the two probes.
    int chunkedReports = 0;
    // Becomes true if probe 0 ever reports a nonzero total; the chunked body never sends one.
    bool chunkedTotal = false;
    Currency smallTotal;
    QObject::connect(fx.detection->DownloaderIII1[0], &DownloaderIII::DownloadProgress, [&] {
        ++chunkedReports;
        chunkedTotal = chunkedTotal || !fx.detection->DownloaderIII1[0]->FileSize().isZero();
    });
    QObject::connect(fx.detection->DownloaderIII1[1], &DownloaderIII::DownloadProgress,
                     [&] { smallTotal = fx.detection->DownloaderIII1[1]->FileSize(); });
    // Two captures in a row take probes 0 and 1, matching the signals connected above.
    capture(url("/chunked/900000?a.flv"));
    capture(url("/bytes/1000?b.flv"));
    ASSERT_TRUE(server.waitForAnswered(2, std::chrono::seconds(20)));
    // Waits until both probes have reported, so the empty PopURLS and dialog list checked below
    // are final rather than early.
    ASSERT_TRUE(QTest::qWaitFor([&] { return chunkedReports > 0 && smallTotal == Currency::fromBytes(1000); },
                                20000));
    EXPECT_FALSE(chunkedTotal); // so no report of it can ever pass the gate
    EXPECT_TRUE(fx.detection->PopURLS.isEmpty());
    EXPECT_TRUE(dialogs().isEmpty());
    EXPECT_EQ(fx.detection->ProbeIndex, 2);
}

// A URL already in PopURLS and one with a jpg ending are both expected to stop before any probe:
// ProbeIndex stays 0 and no probe gets a URL.
TEST_F(DetectionTest, AnOfferedUrlIsNotProbedAgain) {
    fx.detection->PopURLS.insert(QStringLiteral("Key42"), url("/bytes/3407872?a.flv"));
    fx.detection->PopDownloadWindow(url("/bytes/3407872?a.flv"));
    fx.detection->PopDownloadWindow(url("/bytes/3407872?a.jpg"));
    EXPECT_EQ(fx.detection->ProbeIndex, 0);
    for (const DownloaderIII *probe : fx.detection->DownloaderIII1) {
        EXPECT_TRUE(probe->URL().isEmpty());
    }
}

// Seven URLs over five probes: URLs 0 to 4 take probes 0 to 4, then 5 and 6 wrap to probes 0 and
// 1. That leaves ProbeIndex at 2 and probe 4 still holding URL 4.
TEST_F(DetectionTest, ProbesAreUsedInTurn) {
    for (int i = 0; i < 7; ++i) {
        fx.detection->PopDownloadWindow(url("/bytes/10?" + std::to_string(i) + ".flv"));
    }
    EXPECT_EQ(fx.detection->DownloaderIII1[0]->URL(), url("/bytes/10?5.flv"));
    EXPECT_EQ(fx.detection->DownloaderIII1[1]->URL(), url("/bytes/10?6.flv"));
    EXPECT_EQ(fx.detection->DownloaderIII1[4]->URL(), url("/bytes/10?4.flv"));
    EXPECT_EQ(fx.detection->ProbeIndex, 2);
}

// Each pair of sizes sits one byte either side of a threshold. With the ad filter off, 204800 is
// refused and 204801 offered. With it on and 10 entered as the size, 597330 is refused and 597331
// offered for an flv, and 71681 is offered for an mp3.
TEST_F(DetectionTest, GateFollowsTheOptions) {
    frmOptions *o = options->get();
    o->Check_adfilter->setChecked(false);
    fx.detection->JudgeFileSize(Currency::fromBytes(204800), QStringLiteral("http://quillo.com/a.flv"));
    fx.detection->JudgeFileSize(Currency::fromBytes(204801), QStringLiteral("http://quillo.com/a.flv"));
    o->Check_adfilter->setChecked(true);
    o->txtFileSize->setText(QStringLiteral("10"));
    fx.detection->JudgeFileSize(Currency::fromBytes(597330), QStringLiteral("http://quillo.com/b.flv"));
    fx.detection->JudgeFileSize(Currency::fromBytes(597331), QStringLiteral("http://quillo.com/b.flv"));
    fx.detection->JudgeFileSize(Currency::fromBytes(71681), QStringLiteral("http://quillo.com/c.mp3"));
    // The same size as a moment ago, from another URL: a repeat.
    fx.detection->JudgeFileSize(Currency::fromBytes(597331), QStringLiteral("http://quillo.com/d.flv"));
    // PopURLS values come back in key order, so they are sorted before being compared.
    QStringList offered = fx.detection->PopURLS.values();
    offered.sort();
    EXPECT_EQ(offered, QStringList({QStringLiteral("http://quillo.com/a.flv"),
                                    QStringLiteral("http://quillo.com/b.flv"),
                                    QStringLiteral("http://quillo.com/c.mp3")}));
    EXPECT_EQ(dialogs().size(), 3);
}

// Ten offers plus a repeat of the last one: the test expects the first eight shown, the rest held
// back, and the repeat not queued a second time.
TEST_F(DetectionTest, AtMostEightOfferDialogsOpenTheRestWaitTheirTurn) {
    const auto shown = [&] {
        QStringList urls;
        for (const frmDownload *d : dialogs()) {
            if (d->isVisible()) {
                urls << d->lblURL->text();
            }
        }
        urls.sort();
        return urls;
    };
    QStringList all;
    for (int i = 0; i < 10; ++i) {
        all << QStringLiteral("http://quillo.com/%1.flv").arg(i);
        emit fx.detection->offer(all.last(), QStringLiteral("File Size:3.25MB"));
    }
    emit fx.detection->offer(all.last(), QStringLiteral("File Size:3.25MB")); // waits once only
    EXPECT_EQ(shown(), all.mid(0, 8));

    // Each answered dialog lets the next waiting find in.
    for (int next = 8; next < 10; ++next) {
        frmDownload *first = nullptr;
        for (frmDownload *d : dialogs()) {
            if (d->isVisible() && !first) {
                first = d;
            }
        }
        ASSERT_NE(first, nullptr);
        const QString answered = first->lblURL->text();
        QTest::mouseClick(first->CmdCancelDownload, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown().contains(all.at(next)); }));
        EXPECT_FALSE(shown().contains(answered));
        EXPECT_EQ(shown().size(), 8);
    }
}

// The first click turns the monitor off, so the capture leaves LastURL empty and probe 0 unused;
// the second click turns it back on.
TEST_F(DetectionTest, MonitorSwitchOffIgnoresCapturedText) {
    main->mnuEnableSniffer_Click();
    capture(url("/bytes/3407872?clip.mp4"));
    EXPECT_TRUE(fx.detection->LastURL.isEmpty());
    EXPECT_TRUE(fx.detection->DownloaderIII1[0]->URL().isEmpty());
    main->mnuEnableSniffer_Click();
    capture(url("/bytes/3407872?clip.mp4"));
    EXPECT_FALSE(fx.detection->LastURL.isEmpty());
}

} // namespace
