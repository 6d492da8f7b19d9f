// libFuzzer target: the analysis of one captured message, whatever its text. The first byte picks
// the window's state; the rest is the message. The analysis's search is checked against Qt's.
#include "core/detect/TextSearch.h"
#include "core/detect/TrafficAnalysis.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));

    bool enabled = (flags & 1) == 0;
    const QString keyword = (flags & 2) ? QStringLiteral("*") : QStringLiteral("quillo");
    const QStringList vSites = (flags & 2) ? QStringList() : QStringList{keyword, QStringLiteral(" q ")};
    const std::int32_t nSites = static_cast<std::int32_t>(vSites.size()) - 1;
    const QString types = (flags & 4) ? QStringLiteral(".flv; .avi;.MP4;;.mp3") : QStringLiteral(".flv;.mp4;.mp3;");
    const QStringList vFileTypes = types.split(QLatin1Char(';'));
    const auto nFileTypes = static_cast<std::int32_t>(vFileTypes.size()) - 1;
    QString LastURL = (flags & 8) ? QStringLiteral("http://quillo.com/v/a.flv") : QString();

    TrafficAnalysis::State state{enabled, keyword, vSites, nSites, vFileTypes, nFileTypes, LastURL};
    int probes = 0;
    bool nested = (flags & 16) != 0;
    TrafficAnalysis::Hooks hooks;
    hooks.PopDownloadWindow = [&](const QString &url) {
        ++probes;
        if (!TrafficAnalysis::MatchesMedia(url, vFileTypes, nFileTypes)) {
            std::abort(); // only a URL of a monitored type or pattern is handed on
        }
    };
    hooks.yield = [&] {
        // A message arriving during the yield: the same text analysed once more, re-entrantly.
        if (nested) {
            nested = false;
            TrafficAnalysis::Sniffer1_OnPacket(text, state, hooks);
        }
    };
    TrafficAnalysis::Sniffer1_OnPacket(text, state, hooks);
    if (probes > 2) {
        std::abort(); // at most one URL per message, twice with the nested one
    }

    // The search agrees with Qt's for needles taken from the input itself.
    if (text.size() > 4) {
        const qsizetype len = 1 + flags % 7;
        const qsizetype at = (flags * 31) % text.size();
        const QStringView needle = QStringView(text).mid(at, len);
        for (qsizetype from : {qsizetype(0), at / 2, at}) {
            if (TextSearch::find(text, needle, from) != QStringView(text).indexOf(needle, from)) {
                std::abort();
            }
        }
    }
    return 0;
}
