// The main window's side of detection: it hands each captured message to the analysis, runs the
// size probes in turn and passes their sizes through the size gate.
#include "app/Naming.h"
#include "app/frmMain.h"
#include "detect/SizeGate.h"
#include "detect/SizeProbe.h"
#include "detect/TrafficAnalysis.h"
#include "shell/OptionsHost.h"
#include "shell/frmOptions.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>

#include <cstdio>

void frmMain::Sniffer1_OnPacket(const QString &cPacket) {
    static const QString siteKeyword = QLatin1String(kSiteKeyword);
    TrafficAnalysis::State state{bEnableVideoMonitor, siteKeyword, vSites, nSites,
                                 vFileTypes,          nFileTypes,  LastURL};
    const TrafficAnalysis::Hooks hooks{[] { QCoreApplication::processEvents(); },
                                       [this](const QString &url) { PopDownloadWindow(url); }};
    TrafficAnalysis::Sniffer1_OnPacket(cPacket, state, hooks);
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
    if (SizeProbe *probe = DownloaderIII1[static_cast<std::size_t>(ProbeIndex)]) {
        probe->GetURLFileSize(strURL); // the size arrives later, as the probe's events
    }
    ProbeIndex = ProbeIndex >= 4 ? 0 : ProbeIndex + 1;
}

void frmMain::SetProbe(int index, SizeProbe *probe) {
    DownloaderIII1.at(static_cast<std::size_t>(index)) = probe;
    connect(probe, &SizeProbe::DownloadProgress, this,
            [this, index] { DownloaderIII1_DownloadProgress(index); });
}

void frmMain::DownloaderIII1_DownloadProgress(int index) {
    // The total of the report (0 while unknown), not the bytes read so far.
    const SizeProbe *probe = DownloaderIII1.at(static_cast<std::size_t>(index));
    JudgeFileSize(probe->FileSize(), probe->URL());
}

void frmMain::JudgeFileSize(Currency FileSize, const QString &strURL) {
    frmOptions *options = m_options.get();
    const Currency limit =
        SizeGate::SizeLimit(options->Check_adfilter->isChecked(), options->txtFileSize->text(), strURL);
    if (!SizeGate::Accepts(RecentSizes, FileSize, limit)) {
        return;
    }
    OfferDownload(strURL, Naming::SizeLabel(FileSize.toDouble()));
}

void frmMain::OfferDownload(const QString &strURL, const QString &sizeLabel) {
    // Until the new-download dialog exists an offer has no window of its own: its key takes a
    // running number where the dialog's window handle will stand.
    static qulonglong serial = 0;
    PopURLS.insert(QStringLiteral("Key") + QString::number(++serial), strURL);
    if (qEnvironmentVariableIsSet("VIDTRAWL_REPORT_OFFERS")) {
        // Whole-program tests watch for offers on stderr.
        std::fprintf(stderr, "Offer[%s] %s\n", qUtf8Printable(sizeLabel), qUtf8Printable(strURL));
        std::fflush(stderr);
    }
    emit DownloadOffered(strURL, sizeLabel);
}

void frmMain::mnuEnableSniffer_Click() {
    mnuEnableSniffer->setChecked(!mnuEnableSniffer->isChecked());
    bEnableVideoMonitor = mnuEnableSniffer->isChecked();
    // The options' box follows the switch; ticking it enabled Apply, which has nothing to apply.
    frmOptions *options = m_options.get();
    options->chkEnableEngine->setChecked(bEnableVideoMonitor);
    options->cmdApply->setEnabled(false);
}
