#include "core/detect/Detection.h"

#include "core/detect/SizeGate.h"
#include "core/detect/SnifferV.h"
#include "core/detect/SnifferVC.h"
#include "core/detect/StreamOffer.h"
#include "core/detect/StreamWatch.h"
#include "core/detect/TrafficAnalysis.h"
#include "core/settings/Naming.h"
#include "core/transfer/DownloaderIII.h"
#include "core/transfer/UrlReader.h"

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
    Streams = new StreamWatch(UrlReader::shared(), this);
    connect(Streams, &StreamWatch::found, this, &Detection::JudgeStream);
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

void Detection::SetSites(const QString &keywords) {
    // An empty option would watch nothing at all; an older setting.ini has none.
    strSites = keywords.trimmed().isEmpty() ? QLatin1String(kSiteKeyword) : keywords;
    if (strSites.trimmed() == u"*") {
        strSites = QStringLiteral("*"); // no site list, every site counts
        vSites.clear();
        nSites = -1;
        return;
    }
    vSites = strSites.split(QLatin1Char(','));
    nSites = static_cast<std::int32_t>(vSites.size()) - 1;
}

void Detection::SetFileTypes() {
    vFileTypes = strFileTypes.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    nFileTypes = static_cast<std::int32_t>(vFileTypes.size()) - 1;
}

void Detection::Sniffer1_OnPacket(const QString &cPacket) {
    // The request URL the extension adds to a response serves the session link only; the analysis
    // sees the head as the browser received it.
    const QString requestUrl = SessionHeaders::requestUrlOf(cPacket);
    const QString text = requestUrl.isEmpty() ? cPacket : SessionHeaders::withoutRequestUrl(cPacket);
    rememberSession(cPacket, requestUrl);
    if (considerStream(text, requestUrl, cPacket)) {
        return;
    }
    // Our own copy: Apply may replace the keywords while the analysis lets events run.
    const QString siteKeyword = strSites;
    TrafficAnalysis::State state{bEnableVideoMonitor, siteKeyword, vSites, nSites,
                                 vFileTypes,          nFileTypes,  LastURL};
    const TrafficAnalysis::Hooks hooks{[] { QCoreApplication::processEvents(); },
                                       [this](const QString &url) { PopDownloadWindow(url); }};
    TrafficAnalysis::Sniffer1_OnPacket(text, state, hooks);
}

void Detection::rememberSession(const QString &text, const QString &requestUrl) {
    if (!bEnableVideoMonitor || (strSites != u"*" && !TrafficAnalysis::PassesSites(text, vSites, nSites))) {
        return;
    }
    if (text.startsWith(QLatin1String("HTTP/"))) {
        if (const std::optional<QString> to = TrafficAnalysis::RedirectURL(text)) {
            Session.rememberRedirect(*to, requestUrl);
        }
        return;
    }
    // Kept before the analysis runs: fresh headers count also for a URL the analysis has just
    // examined and so passes over, and the URL is the one the analysis would take.
    bool stop = false;
    if (const std::optional<QString> url = TrafficAnalysis::RequestURL(text, stop)) {
        Session.rememberRequest(*url, text);
    }
}

bool Detection::considerStream(const QString &text, const QString &requestUrl, const QString &cPacket) {
    if (!bEnableVideoMonitor ||
        (strSites != u"*" && !TrafficAnalysis::PassesSites(cPacket, vSites, nSites))) {
        return false;
    }
    QString url;
    if (text.startsWith(QLatin1String("HTTP/"))) {
        // A manifest served under a path that does not say so (".../playlist?id=7") shows by its
        // type; the response names the request it answers.
        if (!requestUrl.isEmpty() && TrafficAnalysis::IsManifestType(text)) {
            url = requestUrl;
        }
    } else {
        bool stop = false;
        const std::optional<QString> request = TrafficAnalysis::RequestURL(text, stop);
        if (request && TrafficAnalysis::IsManifestPath(*request)) {
            url = *request;
        }
    }
    if (url.isEmpty()) {
        return false;
    }
    Streams->consider(url, Session.lookup(url));
    return true;
}

void Detection::PopDownloadWindow(const QString &strURL) {
    // A manifest is read as a stream, never probed as a file, and a stream's pieces are not
    // offered on their own.
    if (TrafficAnalysis::Filter(strURL) || TrafficAnalysis::IsManifestPath(strURL) ||
        Streams->covers(strURL)) {
        return;
    }
    for (const QString &offered : std::as_const(PopURLS)) {
        if (offered == strURL) {
            return; // a dialog for it is open
        }
    }
    // A probe still running on that control is not awaited: starting a new one replaces it.
    DownloaderIII1[static_cast<std::size_t>(ProbeIndex)]->GetURLFileSize(strURL, Session.lookup(strURL));
    ProbeIndex = ProbeIndex >= 4 ? 0 : ProbeIndex + 1;
}

void Detection::DownloaderIII1_DownloadProgress(int index) {
    // The total of the report (0 while unknown), not the bytes read so far.
    const DownloaderIII *probe = DownloaderIII1.at(static_cast<std::size_t>(index));
    JudgeFileSize(probe->FileSize(), probe->URL());
}

void Detection::JudgeFileSize(Currency FileSize, const QString &strURL) {
    // The probe may have been started before the stream it belongs to was read.
    if (Streams->covers(strURL)) {
        return;
    }
    const Currency limit = SizeGate::SizeLimit(m_gate.adFilter(), m_gate.seconds(), strURL);
    if (!SizeGate::Accepts(RecentSizes, FileSize, limit)) {
        return;
    }
    emit offer(strURL, Naming::SizeLabel(FileSize.toDouble()));
}

void Detection::JudgeStream(const StreamSpec &stream) {
    const double limit = SizeGate::StreamSecondsLimit(m_gate.adFilter(), m_gate.seconds(), stream.audioOnly);
    if (!SizeGate::AcceptsStream(stream.live, stream.durationSeconds, limit)) {
        return;
    }
    const QString url = stream.manifest.toString(QUrl::FullyEncoded);
    m_streamOffers.removeIf([&url](const auto &offer) { return offer.first == url; });
    m_streamOffers.append({url, stream});
    if (m_streamOffers.size() > kMaxStreamOffers) {
        m_streamOffers.removeFirst();
    }
    emit offer(url, StreamOffer::sizeLabel(stream));
}

std::optional<StreamSpec> Detection::streamOffer(const QString &url) const {
    for (const auto &[offered, stream] : m_streamOffers) {
        if (offered == url) {
            return stream;
        }
    }
    return std::nullopt;
}
