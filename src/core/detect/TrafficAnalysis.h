#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <optional>

// The detector: turns the text of one captured HTTP message into at most one URL worth a size
// probe. Plain functions over the message text and the main window's state, so tests and
// benchmarks drive them without a window.
namespace TrafficAnalysis {

// The main window's members the analysis reads and writes. They are read afresh after the yield,
// since the settings may be re-applied while other events run.
struct State {
    const bool &bEnableVideoMonitor;
    QStringView siteKeyword; // the keyword constant; "*" lifts the site restriction
    const QStringList &vSites;
    const std::int32_t &nSites;
    const QStringList &vFileTypes;
    const std::int32_t &nFileTypes;
    QString &LastURL;
};

struct Hooks {
    std::function<void()> yield;                            // let pending events run once
    std::function<void(const QString &)> PopDownloadWindow; // a URL worth probing
};

// The message analysis run for every captured message.
void Sniffer1_OnPacket(const QString &cPacket, State &state, const Hooks &hooks);

// True when the text ends in the name of a resource that is never media (.js, .css, .vbs, .jpg,
// .gif, .png, .bmp, .swf, .html/.shtml). Only the very end counts.
bool Filter(QStringView strURL);

// The request form of a message: "http://" (or "https://" for a message captured from TLS) + host +
// path. Empty optional with stop set: the message is dropped; without stop: try the redirect form.
std::optional<QString> RequestURL(QStringView cPacket, bool &stop);

// The redirect form: the text between "Location: " and the CR after it.
std::optional<QString> RedirectURL(QStringView cPacket);

// Whether the site keywords let the message pass.
bool PassesSites(QStringView cPacket, const QStringList &vSites, std::int32_t nSites);

// Whether a URL matches a monitored type (every piece but the last) or one of the URL patterns.
bool MatchesMedia(const QString &url, const QStringList &vFileTypes, std::int32_t nFileTypes);

// Whether a URL's path (query and fragment left aside) ends in ".m3u8" or ".mpd", any case.
bool IsManifestPath(QStringView url);

// Whether a response head's Content-Type names an HLS playlist or a DASH manifest.
bool IsManifestType(QStringView head);

// Whether a URL's path ends in ".ts", ".m4s" or ".aac", any case: the pieces a stream is made of,
// never worth an offer of their own.
bool IsSegmentPath(QStringView url);

} // namespace TrafficAnalysis
