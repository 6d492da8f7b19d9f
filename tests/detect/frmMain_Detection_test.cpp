// The main window's detection: from a message in its message window to an offered download.
#include "app/frmMain.h"
#include "detect/SizeProbe.h"
#include "detect/SnifferVC.h"
#include "detect/frmMessage.h"
#include "shell/OptionsHost.h"
#include "shell/frmOptions.h"
#include "support/MessageBoxSpy.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A probe control that records what it was asked and reports the sizes the test gives it.
class FakeProbe : public SizeProbe {
public:
    using SizeProbe::SizeProbe;
    void GetURLFileSize(const QString &sURL) override {
        m_url = sURL;
        m_size = Currency();
        asked << sURL;
    }
    Currency FileSize() const override { return m_size; }
    QString URL() const override { return m_url; }
    void report(std::int64_t total, std::int64_t read) {
        m_size = Currency::fromBytes(total);
        emit DownloadProgress(Currency::fromBytes(read));
    }
    QStringList asked;

private:
    QString m_url;
    Currency m_size;
};

class DetectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = dir.path() + QLatin1Char('/');
        ASSERT_TRUE(QFile::copy(QStringLiteral(VIDTRAWL_SOURCE_DIR "/assets/setting.ini"),
                                folder + QStringLiteral("setting.ini")));
        QFile::setPermissions(folder + QStringLiteral("setting.ini"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        options = std::make_unique<OptionsHost>(folder);
        options->get()->txtDownloadPath->setText(folder + QStringLiteral("Downloads/"));
        main = std::make_unique<frmMain>(
            *options,
            QStringLiteral(".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;.mpg;.mpeg;"
                           ".mp3;.wma;.mp3;.wav;"));
        options->settingChanged = [this] { main->SettingChanged(); };
        ASSERT_TRUE(main->Load());
        for (int i = 0; i < 5; ++i) {
            probes[i] = new FakeProbe(main.get());
            main->SetProbe(i, probes[i]);
        }
    }
    void TearDown() override {
        main.reset();
        options.reset();
    }
    // A captured message, as the capture service hands it over.
    void capture(const char *text) { main->Sniffer1->mfrmMessage()->setMessageText(QString::fromUtf8(text)); }

    QTemporaryDir dir;
    QString folder;
    MessageBoxSpy boxes;
    std::unique_ptr<OptionsHost> options;
    std::unique_ptr<frmMain> main;
    FakeProbe *probes[5] = {};
};

TEST_F(DetectionTest, CapturedRequestIsProbedAndOfferedWithItsSize) {
    QSignalSpy offers(main.get(), &frmMain::DownloadOffered);
    capture("GET /v/clip.mp4 HTTP/1.1\r\nHost: media.quillo.com\r\n\r\n");
    EXPECT_EQ(main->LastURL, QStringLiteral("http://media.quillo.com/v/clip.mp4"));
    ASSERT_EQ(probes[0]->asked, QStringList{QStringLiteral("http://media.quillo.com/v/clip.mp4")});
    EXPECT_EQ(main->ProbeIndex, 1);
    // Reports without a total reach the gate as size 0 and offer nothing.
    probes[0]->report(0, 1000);
    EXPECT_EQ(offers.size(), 0);
    // The report's total, not the bytes read, is judged.
    probes[0]->report(3407872, 16384);
    ASSERT_EQ(offers.size(), 1);
    EXPECT_EQ(offers.at(0).at(0).toString(), QStringLiteral("http://media.quillo.com/v/clip.mp4"));
    EXPECT_EQ(offers.at(0).at(1).toString(), QStringLiteral("File Size:3.25MB"));
    EXPECT_EQ(main->PopURLS.values(), QStringList{QStringLiteral("http://media.quillo.com/v/clip.mp4")});
    EXPECT_TRUE(main->PopURLS.firstKey().startsWith(QStringLiteral("Key")));
    EXPECT_EQ(main->RecentSizes.Peek(2), Currency::fromBytes(3407872));
}

TEST_F(DetectionTest, AnOfferedUrlIsNotProbedAgain) {
    main->PopURLS.insert(QStringLiteral("Key42"), QStringLiteral("http://quillo.com/a.flv"));
    main->PopDownloadWindow(QStringLiteral("http://quillo.com/a.flv"));
    main->PopDownloadWindow(QStringLiteral("http://quillo.com/a.jpg"));
    for (FakeProbe *p : probes) {
        EXPECT_TRUE(p->asked.isEmpty());
    }
    EXPECT_EQ(main->ProbeIndex, 0);
}

TEST_F(DetectionTest, ProbesAreUsedInTurn) {
    for (int i = 0; i < 7; ++i) {
        main->PopDownloadWindow(QStringLiteral("http://quillo.com/%1.flv").arg(i));
    }
    EXPECT_EQ(probes[0]->asked, QStringList({QStringLiteral("http://quillo.com/0.flv"),
                                             QStringLiteral("http://quillo.com/5.flv")}));
    EXPECT_EQ(probes[1]->asked.size(), 2);
    EXPECT_EQ(probes[4]->asked, QStringList{QStringLiteral("http://quillo.com/4.flv")});
    EXPECT_EQ(main->ProbeIndex, 2);
}

TEST_F(DetectionTest, GateFollowsTheOptions) {
    QSignalSpy offers(main.get(), &frmMain::DownloadOffered);
    frmOptions *o = options->get();
    o->Check_adfilter->setChecked(false);
    main->JudgeFileSize(Currency::fromBytes(204800), QStringLiteral("http://quillo.com/a.flv"));
    main->JudgeFileSize(Currency::fromBytes(204801), QStringLiteral("http://quillo.com/a.flv"));
    o->Check_adfilter->setChecked(true);
    o->txtFileSize->setText(QStringLiteral("10"));
    main->JudgeFileSize(Currency::fromBytes(597330), QStringLiteral("http://quillo.com/b.flv"));
    main->JudgeFileSize(Currency::fromBytes(597331), QStringLiteral("http://quillo.com/b.flv"));
    main->JudgeFileSize(Currency::fromBytes(71681), QStringLiteral("http://quillo.com/c.mp3"));
    // The same size as a moment ago, from another URL: a repeat.
    main->JudgeFileSize(Currency::fromBytes(597331), QStringLiteral("http://quillo.com/d.flv"));
    ASSERT_EQ(offers.size(), 3);
    EXPECT_EQ(offers.at(0).at(0).toString(), QStringLiteral("http://quillo.com/a.flv"));
    EXPECT_EQ(offers.at(1).at(0).toString(), QStringLiteral("http://quillo.com/b.flv"));
    EXPECT_EQ(offers.at(2).at(0).toString(), QStringLiteral("http://quillo.com/c.mp3"));
}

TEST_F(DetectionTest, MonitorSwitchOffIgnoresCapturedText) {
    main->mnuEnableSniffer_Click();
    capture("GET /v/clip.mp4 HTTP/1.1\r\nHost: media.quillo.com\r\n\r\n");
    EXPECT_TRUE(main->LastURL.isEmpty());
    EXPECT_TRUE(probes[0]->asked.isEmpty());
}

// The tray switch reverses itself, the switch and the options' box; Apply stays off.
TEST_F(DetectionTest, TraySwitchFollowsThroughToTheOptions) {
    frmOptions *o = options->get();
    ASSERT_TRUE(main->mnuEnableSniffer->isChecked());
    ASSERT_TRUE(main->bEnableVideoMonitor);
    for (bool expected : {false, true, false}) {
        main->mnuEnableSniffer_Click();
        EXPECT_EQ(main->mnuEnableSniffer->isChecked(), expected);
        EXPECT_EQ(main->bEnableVideoMonitor, expected);
        EXPECT_EQ(o->chkEnableEngine->isChecked(), expected);
        EXPECT_FALSE(o->cmdApply->isEnabled());
    }
    // From the tray menu itself, one click reverses the switch once.
    main->mnuEnableSniffer->trigger();
    EXPECT_TRUE(main->mnuEnableSniffer->isChecked());
    EXPECT_TRUE(main->bEnableVideoMonitor);
    EXPECT_TRUE(o->chkEnableEngine->isChecked());
    // Capture itself goes on whatever the switch.
    EXPECT_FALSE(main->Sniffer1->Sniffing());
}

} // namespace
