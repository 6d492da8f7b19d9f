#pragma once

#include "core/transfer/RequestHeaders.h"

#include <QHash>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <map>

// The browser's session for the URLs it fetched: the Referer, User-Agent, Cookie, Origin and
// Authorization of each captured request head, so a probe or a download of the URL is received as
// the browser's own request would be. Kept in memory only, for a bounded number of URLs and for a
// limited time; nothing of it is ever written anywhere.
class SessionHeaders {
public:
    static constexpr qsizetype kMaxUrls = 4096;                 // the oldest go first
    static constexpr std::int64_t kMaxAgeMs = 60LL * 60 * 1000; // an hour after the capture
    static constexpr qsizetype kMaxCookieBytes = 8 * 1024;      // a larger Cookie is left out whole
    // The line the browser extension adds to a response head: the URL of the request it answers.
    static constexpr char kRequestUrlHeader[] = "X-Vidtrawl-Request-URL";

    SessionHeaders();

    // The session headers of one captured head, in the order sent. A value holding CR, LF or NUL
    // is left out, as is a Cookie above kMaxCookieBytes; several Cookie lines make one.
    static RequestHeaders fromHead(QStringView head);
    // The value of the kRequestUrlHeader line of a response head, or empty text.
    static QString requestUrlOf(QStringView head);
    // The head without its kRequestUrlHeader line (the head itself when it has none).
    static QString withoutRequestUrl(const QString &head);

    // A request head for url was captured: its headers are the URL's from now on.
    void rememberRequest(const QString &url, QStringView head);
    // A response pointed to url (Location, Content-Location): url takes the headers of the request
    // it answered, named by requestUrl. Without that name the last request captured for url's host
    // stands in: the best link left, since a response head carries no request URL of its own.
    void rememberRedirect(const QString &url, const QString &requestUrl);

    // The headers kept for url; none when unknown or too old.
    RequestHeaders lookup(const QString &url) const;
    qsizetype size() const { return m_byUrl.size(); }

    // The millisecond clock that ages the entries (a monotonic one unless replaced, as tests do).
    void setClock(std::function<std::int64_t()> clock) { m_clock = std::move(clock); }

private:
    struct Entry {
        RequestHeaders headers;
        std::int64_t at = 0;
        std::uint64_t sequence = 0;
    };

    static QString hostOf(const QString &url);
    void put(const QString &url, RequestHeaders headers);
    void drop(const QString &url);
    void prune();

    std::function<std::int64_t()> m_clock;
    QHash<QString, Entry> m_byUrl;
    std::map<std::uint64_t, QString> m_order; // sequence -> url, oldest first
    QHash<QString, QString> m_lastOfHost;     // host -> url of its last captured request
    std::uint64_t m_nextSequence = 1;
};
