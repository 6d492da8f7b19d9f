#include "core/detect/Detection.h"

#include "core/detect/SizeGate.h"
#include "core/detect/SnifferV.h"
#include "core/detect/SnifferVC.h"
#include "core/detect/TrafficAnalysis.h"
#include "core/settings/Naming.h"
#include "core/transfer/DownloaderIII.h"

#include <QCoreApplication>

Detection::Detection(const QString &programFolder, const QString &fileTypes, Gate gate, QObject *parent)
    : QObject(parent), strFileTypes(fileTypes), m_gate(std::move(gate)) {
    Sniffer1 = new SnifferVC(programFolder + QStringLiteral("Core.dll"), this);
    SnifferV1 = new SnifferV(programFolder, this);
    SnifferV1->TimeOut = 0;
    connect(Sniffer1, &SnifferVC::OnPacket, this, &Detection::Sniffer1_OnPacket);
    for (std::size_t i = 0; i < DownloaderIII1.size(); ++i) {
        DownloaderIII1[i] = new DownloaderIII(this);
        connect(DownloaderIII1[i], &DownloaderIII::DownloadProgress, this,
                [this, i] { DownloaderIII1_DownloadProgress(static_cast<int>(i)); });
        // A probe that fails has nothing to judge: DownloadError goes unheard.
    }
    RecentSizes.Create(2);
}

Detection::~Detection() = default;

bool Detection::Sniffing() const {
    return Sniffer1->Sniffing();
}

void Detection::setSniffing(bool on) {
    Sniffer1->setSniffing(on);
}

QString Detection::captureProblem() const {
    return Sniffer1->captureProblem();
}

void Detection::SetSites() {
    const QString keywords = QLatin1String(kSiteKeyword);
    if (keywords.size() == 1) {
        return; // "*": no site list, every site counts
    }
    vSites = keywords.split(QLatin1Char(','));
    nSites = static_cast<std::int32_t>(vSites.size()) - 1;
}

void Detection::SetFileTypes() {
    vFileTypes = strFileTypes.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    nFileTypes = static_cast<std::int32_t>(vFileTypes.size()) - 1;
}

void Detection::Sniffer1_OnPacket(const QString &cPacket) {
    static const QString siteKeyword = QLatin1String(kSiteKeyword);
    TrafficAnalysis::State state{bEnableVideoMonitor, siteKeyword, vSites, nSites,
                                 vFileTypes,          nFileTypes,  LastURL};
    const TrafficAnalysis::Hooks hooks{[] { QCoreApplication::processEvents(); },
                                       [this](const QString &url) { PopDownloadWindow(url); }};
    TrafficAnalysis::Sniffer1_OnPacket(cPacket, state, hooks);
}

void Detection::PopDownloadWindow(const QString &strURL) {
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

void Detection::DownloaderIII1_DownloadProgress(int index) {
    // The total of the report (0 while unknown), not the bytes read so far.
    const DownloaderIII *probe = DownloaderIII1.at(static_cast<std::size_t>(index));
    JudgeFileSize(probe->FileSize(), probe->URL());
}

void Detection::JudgeFileSize(Currency FileSize, const QString &strURL) {
    const Currency limit = SizeGate::SizeLimit(m_gate.adFilter(), m_gate.seconds(), strURL);
    if (!SizeGate::Accepts(RecentSizes, FileSize, limit)) {
        return;
    }
    emit offer(strURL, Naming::SizeLabel(FileSize.toDouble()));
}
