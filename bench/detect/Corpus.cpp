/*
 * Builds a fixed list of 1000 HTTP header blocks for the detection benchmark. The first 900 are
 * background traffic drawn at random from a few hosts and paths. Then come 100 messages for the
 * monitored site: 60 page requests, 30 media requests and 10 redirects to media servers. The same
 * seeded generator picks the background and shuffles the whole list, so every call returns the
 * same messages in the same order. request and response format the header text, and matchingShare
 * gives the media requests plus redirects as a fraction of all messages.
 */
#include "Corpus.h"

#include <QRandomGenerator>

namespace DetectCorpus {

namespace {

const char *const kUserAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                               "Chrome/156.0.0.0 Safari/537.36";

QString request(const QString &host, const QString &path, const QString &accept, const QString &referer,
                bool tls) {
    QString h = QStringLiteral("GET %1 HTTP/1.1\r\nHost: %2\r\n").arg(path, host);
    if (tls) {
        h += QStringLiteral("X-Forwarded-Proto: https\r\n");
    }
    h += QStringLiteral(
             "Connection: keep-alive\r\nsec-ch-ua: \"Chromium\";v=\"156\", \"Not=A?Brand\";v=\"24\"\r\n"
             "sec-ch-ua-mobile: ?0\r\nsec-ch-ua-platform: \"Linux\"\r\nUser-Agent: %1\r\nAccept: %2\r\n"
             "Sec-Fetch-Site: same-site\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: empty\r\n"
             "Referer: %3\r\nAccept-Encoding: gzip, deflate, br, zstd\r\n"
             "Accept-Language: en-GB,en;q=0.9\r\nCookie: sid=8f14e45fceea167a5a36dedd4bea2543; "
             "prefs=theme%3Ddark%26lang%3Den; _ga=GA1.2.1234567890.1700000000\r\n\r\n")
             .arg(QLatin1String(kUserAgent), accept, referer);
    return h;
}

QString response(int status, const QString &type, qint64 length, const QString &location) {
    // Any status other than 200 is labelled "Found"; only 200 and 302 are ever passed.
    QString h = QStringLiteral("HTTP/1.1 %1 %2\r\nDate: Sat, 12 Dec 2026 10:00:00 GMT\r\nServer: nginx\r\n")
                    .arg(status)
                    .arg(status == 200 ? QStringLiteral("OK") : QStringLiteral("Found"));
    h += QStringLiteral("Content-Type: %1\r\nContent-Length: %2\r\nCache-Control: max-age=3600\r\n"
                        "ETag: \"5f2a-61c8e0b3\"\r\nVary: Accept-Encoding\r\n")
             .arg(type)
             .arg(length);
    // Only the redirects pass a location; the other responses get no Location line.
    if (!location.isEmpty()) {
        h += QStringLiteral("Location: %1\r\n").arg(location);
    }
    return h + QStringLiteral("\r\n");
}

} // namespace

QStringList messages() {
    QStringList out;
    // The fixed seed makes every run draw the same hosts, paths, lengths and shuffle.
    QRandomGenerator rng(20261212);
    const QStringList hosts{
        QStringLiteral("www.example.com"),           QStringLiteral("cdn.jsdelivr.net"),
        QStringLiteral("fonts.gstatic.com"),         QStringLiteral("api.weather.example.org"),
        QStringLiteral("static.news.example.co.uk"), QStringLiteral("www.google-analytics.com")};
    const QStringList paths{QStringLiteral("/assets/app.4f2a9c.js"),
                            QStringLiteral("/css/site.min.css"),
                            QStringLiteral("/img/hero-1280.jpg"),
                            QStringLiteral("/api/v2/forecast?city=London&units=metric"),
                            QStringLiteral("/s/roboto/v30/KFOmCnqEu92Fr1Mu4mxK.woff2"),
                            QStringLiteral("/collect?v=2&tid=G-XYZ"),
                            QStringLiteral("/articles/2026/12/12/story.html"),
                            QStringLiteral("/favicon.ico")};
    for (int i = 0; i < 900; ++i) {
        const QString host = hosts[rng.bounded(hosts.size())];
        const QString path = paths[rng.bounded(paths.size())];
        // About one background message in three is a response; the rest are requests.
        if (rng.bounded(3) == 0) {
            // Content-Length ranges from 1000 to 90999.
            out << response(200, QStringLiteral("text/html; charset=utf-8"), 1000 + rng.bounded(90000),
                            QString());
        } else {
            out << request(host, path, QStringLiteral("*/*"), QStringLiteral("https://www.example.com/"),
                           true);
        }
    }
    // The monitored site's pages, its media and its redirects to the media servers.
    for (int i = 0; i < 60; ++i) {
        out << request(QStringLiteral("www.quillo.com"), QStringLiteral("/watch/%1").arg(i),
                       QStringLiteral("text/html,application/xhtml+xml"),
                       QStringLiteral("https://www.quillo.com/"), true);
    }
    for (int i = 0; i < 30; ++i) {
        // i % 4 spreads the requests over four media hosts. Each request names watch page i as its
        // Referer.
        out << request(QStringLiteral("media%1.quillo.com").arg(i % 4),
                       QStringLiteral("/v/%1/clip.mp4").arg(i), QStringLiteral("*/*"),
                       QStringLiteral("https://www.quillo.com/watch/%1").arg(i), true);
    }
    for (int i = 0; i < 10; ++i) {
        // The redirects carry an empty body and point at one of the same four media hosts.
        out << response(302, QStringLiteral("text/html"), 0,
                        QStringLiteral("https://media%1.quillo.com/v/%2/song.mp3").arg(i % 4).arg(i));
    }
    // Interleave, so that a URL rarely follows itself.
    for (qsizetype i = out.size() - 1; i > 0; --i) {
        out.swapItemsAt(i, rng.bounded(i + 1));
    }
    return out;
}

double matchingShare() {
    // 40 is the 30 media requests plus the 10 redirects, out of 900 + 60 + 30 + 10 = 1000
    // messages.
    return 40.0 / 1000.0;
}

} // namespace DetectCorpus
