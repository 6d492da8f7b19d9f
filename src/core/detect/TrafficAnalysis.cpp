#include "core/detect/TrafficAnalysis.h"

#include "core/detect/TextSearch.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>

using TextSearch::contains;
using TextSearch::find;

namespace TrafficAnalysis {

namespace {

// Spaces only, as the type and keyword lists are written; other blanks are part of a piece.
QStringView trimSpaces(QStringView s) {
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && s[b] == u' ') {
        ++b;
    }
    while (e > b && s[e - 1] == u' ') {
        --e;
    }
    return s.sliced(b, e - b);
}

bool matchesType(QStringView lurl, const QStringList &vFileTypes, std::int32_t nFileTypes) {
    // The last piece (index nFileTypes) is never examined.
    const qsizetype last = std::min<qsizetype>(nFileTypes, vFileTypes.size());
    for (qsizetype i = 0; i < last; ++i) {
        const QString &piece = vFileTypes[i];
        const QStringView trimmed = trimSpaces(piece);
        // The untrimmed piece is searched, and pieces are not lower-cased.
        if (trimmed.size() > 2 && contains(lurl, piece)) {
            return true;
        }
    }
    return false;
}

bool matchesPattern(QStringView lurl) {
    return contains(lurl, u"videoplayback?") ||
           (contains(lurl, u"get_video?") && contains(lurl, u"youtube")) ||
           (contains(lurl, u".fid") && contains(lurl, u"empflix")) ||
           (contains(lurl, u".fid") && contains(lurl, u"tnaflix")) || contains(lurl, u"getflv");
}

// The path of a URL: what comes before its query or fragment.
QStringView pathPart(QStringView url) {
    for (qsizetype i = 0; i < url.size(); ++i) {
        if (url[i] == u'?' || url[i] == u'#') {
            return url.first(i);
        }
    }
    return url;
}

bool pathEndsWith(QStringView url, std::initializer_list<QStringView> endings) {
    const QStringView path = pathPart(url);
    return std::any_of(endings.begin(), endings.end(),
                       [path](QStringView ending) { return path.endsWith(ending, Qt::CaseInsensitive); });
}

} // namespace

bool Filter(QStringView strURL) {
    static constexpr char16_t kNever[][4] = {u".js", u"css", u"vbs", u"jpg", u"gif",
                                             u"png", u"bmp", u"swf", u"tml"};
    if (strURL.size() < 3) {
        // Shorter text is compared whole and can equal none of the three-character endings.
        return false;
    }
    const QString tail = strURL.last(3).toString().toLower();
    for (const auto &ending : kNever) {
        if (tail == QStringView(ending)) {
            return true;
        }
    }
    return false;
}

std::optional<QString> RequestURL(QStringView text, bool &stop) {
    stop = false;
    const qsizetype g = find(text, u"GET /");
    if (g < 0) {
        return std::nullopt;
    }
    const qsizetype h = find(text, u"HTTP/", g);
    if (h < 0) {
        stop = true;
        return std::nullopt;
    }
    // From the "/" of "GET /" up to the space before "HTTP/". "HTTP/" cannot begin before g + 5,
    // so the length is never negative.
    const QStringView path = text.sliced(g + 4, h - g - 5);
    if (Filter(path)) {
        stop = true;
        return std::nullopt;
    }
    const qsizetype hostAt = find(text, u"Host: ");
    if (hostAt < 0) {
        stop = true;
        return std::nullopt;
    }
    const qsizetype lineEnd = find(text, u"\r\n", hostAt);
    if (lineEnd < 0) {
        return std::nullopt; // no complete Host line: the redirect form may still apply
    }
    QString host = text.sliced(hostAt + 6, lineEnd - hostAt - 6).toString();
    host.remove(QStringLiteral("\r\n"));
    // The capture marks a request it saw on a TLS connection; its URL keeps the scheme.
    const bool tls = contains(text, u"\r\nX-Forwarded-Proto: https\r\n");
    QString url = tls ? QStringLiteral("https://") : QStringLiteral("http://");
    url.reserve(url.size() + host.size() + path.size());
    url += host;
    url += path;
    return url;
}

std::optional<QString> RedirectURL(QStringView text) {
    const qsizetype at = find(text, u"Location: ");
    if (at < 0) {
        return std::nullopt;
    }
    const qsizetype cr = find(text, u"\r", at);
    if (cr < 0) {
        return std::nullopt;
    }
    return text.sliced(at + 10, cr - at - 10).toString();
}

bool PassesSites(QStringView text, const QStringList &vSites, std::int32_t nSites) {
    const qsizetype last = std::min<qsizetype>(nSites, vSites.size() - 1);
    for (qsizetype i = 0; i <= last; ++i) {
        const QStringView keyword = trimSpaces(vSites[i]);
        if (keyword.size() >= 2 && contains(text, keyword)) {
            return true;
        }
    }
    return false;
}

bool MatchesMedia(const QString &url, const QStringList &vFileTypes, std::int32_t nFileTypes) {
    const QString lurl = url.toLower();
    return matchesType(lurl, vFileTypes, nFileTypes) || matchesPattern(lurl);
}

bool IsManifestPath(QStringView url) {
    return pathEndsWith(url, {u".m3u8", u".mpd"});
}

bool IsManifestType(QStringView head) {
    static constexpr QStringView kTypes[] = {u"application/vnd.apple.mpegurl", u"application/x-mpegurl",
                                             u"audio/mpegurl", u"application/dash+xml"};
    // Header names are not case-sensitive, and the type may carry parameters ("; charset=utf-8").
    qsizetype at = 0;
    while (at < head.size()) {
        qsizetype end = head.indexOf(u'\n', at);
        if (end < 0) {
            end = head.size();
        }
        const QStringView line = head.sliced(at, end - at).trimmed();
        at = end + 1;
        constexpr QStringView kName = u"content-type:";
        if (!line.startsWith(kName, Qt::CaseInsensitive)) {
            continue;
        }
        QStringView type = line.sliced(kName.size());
        const qsizetype semicolon = type.indexOf(u';');
        type = (semicolon < 0 ? type : type.first(semicolon)).trimmed();
        return std::any_of(std::begin(kTypes), std::end(kTypes), [type](QStringView known) {
            return type.compare(known, Qt::CaseInsensitive) == 0;
        });
    }
    return false;
}

bool IsSegmentPath(QStringView url) {
    return pathEndsWith(url, {u".ts", u".m4s", u".aac"});
}

void Sniffer1_OnPacket(const QString &cPacket, State &state, const Hooks &hooks) {
    // Our own reference: the sender's text may be replaced while the yield lets events run.
    const QString text = cPacket;
    if (!state.bEnableVideoMonitor) {
        return;
    }
    if (contains(text, u"scanscout") || contains(text, u"Error")) {
        return;
    }
    if (state.siteKeyword != u"*" && !PassesSites(text, state.vSites, state.nSites)) {
        return;
    }
    bool stop = false;
    std::optional<QString> url = RequestURL(text, stop);
    if (stop) {
        return;
    }
    // At most two URLs: the request's, then the redirect's. Once the redirect URL has been
    // examined it is LastURL, so finding it again ends the loop.
    for (;;) {
        if (!url) {
            url = RedirectURL(text);
            if (!url) {
                return;
            }
        }
        if (*url == state.LastURL) {
            return;
        }
        if (hooks.yield) {
            hooks.yield();
        }
        state.LastURL = *url;
        if (MatchesMedia(*url, state.vFileTypes, state.nFileTypes)) {
            if (hooks.PopDownloadWindow) {
                hooks.PopDownloadWindow(*url);
            }
            return;
        }
        url.reset();
    }
}

} // namespace TrafficAnalysis
