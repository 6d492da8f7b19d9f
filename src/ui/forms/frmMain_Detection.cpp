// The main window's side of detection: it hands each captured message to the analysis, runs the
// size probes in turn and passes their sizes through the size gate.
#include "core/settings/Naming.h"
#include "ui/forms/frmMain.h"
#include "ui/controls/ComboXP.h"
#include "core/detect/SizeGate.h"
#include "core/detect/TrafficAnalysis.h"
#include "core/transfer/DownloaderIII.h"
#include "ui/forms/frmDownload.h"
#include "ui/forms/OptionsHost.h"
#include "ui/forms/frmOptions.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

void frmMain::Sniffer1_OnPacket(const QString &cPacket) {
    static const QString siteKeyword = QLatin1String(kSiteKeyword);
    TrafficAnalysis::State state{bEnableVideoMonitor, siteKeyword, vSites, nSites,
                                 vFileTypes,          nFileTypes,  LastURL};
    const TrafficAnalysis::Hooks hooks{[] { QCoreApplication::processEvents(); },
                                       [this](const QString &url) { PopDownloadWindow(url); }};
    TrafficAnalysis::Sniffer1_OnPacket(cPacket, state, hooks);
}

void frmMain::CreateProbes() {
    for (std::size_t i = 0; i < DownloaderIII1.size(); ++i) {
        DownloaderIII1[i] = new DownloaderIII(this);
        connect(DownloaderIII1[i], &DownloaderIII::DownloadProgress, this,
                [this, i] { DownloaderIII1_DownloadProgress(static_cast<int>(i)); });
        // A probe that fails has nothing to judge: DownloadError goes unheard.
    }
}

void frmMain::PopDownloadWindow(const QString &strURL) {
    if (TrafficAnalysis::Filter(strURL)) {
        return;
    }
    for (const QString &offered : std::as_const(PopURLS)) {
        if (offered == strURL) {
            return; // a dialog for it is open
        }
    }
    // A probe still running on that control is not awaited: starting a new one replaces it.
    DownloaderIII1[static_cast<std::size_t>(ProbeIndex)]->GetURLFileSize(strURL);
    ProbeIndex = ProbeIndex >= 4 ? 0 : ProbeIndex + 1;
}

void frmMain::DownloaderIII1_DownloadProgress(int index) {
    // The total of the report (0 while unknown), not the bytes read so far.
    const DownloaderIII *probe = DownloaderIII1.at(static_cast<std::size_t>(index));
    JudgeFileSize(probe->FileSize(), probe->URL());
}

void frmMain::JudgeFileSize(Currency FileSize, const QString &strURL) {
    frmOptions *options = Options().get();
    const Currency limit =
        SizeGate::SizeLimit(options->Check_adfilter->isChecked(), options->txtFileSize->text(), strURL);
    if (!SizeGate::Accepts(RecentSizes, FileSize, limit)) {
        return;
    }
    const QPointer<frmDownload> dialog = OfferDownload(strURL, Naming::SizeLabel(FileSize.toDouble()));
    if (dialog && qEnvironmentVariableIsSet("VIDTRAWL_REPORT_OFFERS")) {
        // Whole-program tests watch for the dialogs the detection opens, as the dialog holds them.
        std::fprintf(stderr, "Offer[%s] %s\n", qUtf8Printable(dialog->lblFileSize->text()),
                     qUtf8Printable(dialog->lblURL->text()));
        std::fflush(stderr);
    }
    const QString answer = qEnvironmentVariable("VIDTRAWL_ANSWER_OFFERS");
    frmDownload *offered = dialog.data();
    if (offered != nullptr && !answer.isEmpty()) {
        // Whole-program tests accept each offer as a user would: the first format entry that
        // starts with the answer is chosen, then "Download" is pressed once the dialog is shown
        // (the timer dies with the dialog).
        ComboXP &formats = *offered->ComboConvertType;
        for (int i = 0; i < formats.ListCount(); ++i) {
            if (formats.List(i).startsWith(answer)) {
                formats.setListIndex(i);
                break;
            }
        }
        QPushButton &start = *offered->CmdStartDownload;
        QTimer::singleShot(0, &start, [&start] {
            if (start.isVisible()) {
                start.click();
            }
        });
    }
}
