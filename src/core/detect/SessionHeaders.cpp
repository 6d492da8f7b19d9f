/*
 * Keeps the identifying request headers the browser sent for each URL, so later requests for that
 * URL or a redirect target can send them again. rememberRequest parses a raw header block, stores
 * it under the URL and records that URL as its host's latest; rememberRedirect copies a stored
 * entry to the target, taken from the given request URL or else from the host's latest. Each entry
 * holds its time from m_clock and a sequence number, and m_order maps sequence to URL so prune()
 * can drop the oldest first, both when there are more than kMaxUrls and when one is older than
 * kMaxAgeMs. drop() keeps m_byUrl, m_order and m_lastOfHost in step.
 */
#include "core/detect/SessionHeaders.h"

#include <QUrl>

#include <array>
#include <chrono>

namespace {

std::int64_t monotonicMs() {
    using namespace std::chrono;
    // A steady clock, so an entry's age does not jump when the wall clock is changed.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Only what tells the site who asks; never Host, Range, encodings or what belongs to the connection.
constexpr std::array<const char *, 5> kKept = {"Referer", "User-Agent", "Cookie", "Origin", "Authorization"};

// Optional white space around a value is not part of it.
QStringView trimBlanks(QStringView s) {
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && (s[b] == u' ' || s[b] == u'\t')) {
        ++b;
    }
    while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t')) {
        --e;
    }
    return s.sliced(b, e - b);
}

bool splitsLine(QStringView value) {
    // A CR, LF or NUL inside a value would split or end the header line when the value is sent
    // again.
    return value.contains(u'\r') || value.contains(u'\n') || value.contains(QChar(0));
}

// Calls take(name, value) for each header line of head (the first line is the start line).
template <typename Take> void forEachHeader(QStringView head, Take take) {
    // Only the header block counts; anything after the blank line is ignored.
    const qsizetype headEnd = head.indexOf(u"\r\n\r\n");
    if (headEnd >= 0) {
        head = head.first(headEnd);
    }
    // Starting at the first CRLF skips the start line. Each pass takes the text between one CRLF
    // and the next, or the end.
    qsizetype at = head.indexOf(u"\r\n");
    while (at >= 0) {
        const qsizetype start = at + 2;
        const qsizetype end = head.indexOf(u"\r\n", start);
        const QStringView line = head.sliced(start, (end < 0 ? head.size() : end) - start);
        const qsizetype colon = line.indexOf(u':');
        // A line with no colon, or with an empty name, is skipped.
        if (colon > 0) {
            take(line.first(colon), trimBlanks(line.sliced(colon + 1)));
        }
        at = end;
    }
}

} // namespace

SessionHeaders::SessionHeaders() : m_clock(monotonicMs) {}

RequestHeaders SessionHeaders::fromHead(QStringView head) {
    // These are parallel to kKept, so index 2 is Cookie.
    std::array<QString, kKept.size()> found;
    std::array<bool, kKept.size()> seen{};
    std::array<bool, kKept.size()> spoilt{};
    forEachHeader(head, [&](QStringView name, QStringView value) {
        for (std::size_t i = 0; i < kKept.size(); ++i) {
            if (name.compare(QLatin1String(kKept[i]), Qt::CaseInsensitive) != 0) {
                continue;
            }
            if (splitsLine(value)) {
                spoilt[i] = true; // one bad line spoils the header: a part of it would be wrong
            } else if (!seen[i]) {
                found[i] = value.toString();
            } else if (i == 2) {
                found[i] +=
                    QStringLiteral("; ") + value.toString(); // one Cookie header, as HTTP/1.1 sends it
            }
            seen[i] = true;
        }
    });
    RequestHeaders headers;
    for (std::size_t i = 0; i < kKept.size(); ++i) {
        if (!seen[i] || spoilt[i] || found[i].isEmpty()) {
            continue;
        }
        QByteArray value = found[i].toUtf8();
        // The limit is checked in UTF-8 bytes, and an oversized Cookie is dropped whole.
        if (i == 2 && value.size() > kMaxCookieBytes) {
            continue; // a cut Cookie would be a different session, or a broken one
        }
        headers.append({QByteArray(kKept[i]), std::move(value)});
    }
    return headers;
}

QString SessionHeaders::requestUrlOf(QStringView head) {
    QString url;
    forEachHeader(head, [&](QStringView name, QStringView value) {
        if (url.isEmpty() && name.compare(QLatin1String(kRequestUrlHeader), Qt::CaseInsensitive) == 0) {
            url = value.toString();
        }
    });
    return url;
}

QString SessionHeaders::withoutRequestUrl(const QString &head) {
    // The leading CRLF means the start line never matches, and the name must end with a colon.
    const QString marker = QStringLiteral("\r\n") + QLatin1String(kRequestUrlHeader) + QLatin1Char(':');
    const qsizetype at = head.indexOf(marker, 0, Qt::CaseInsensitive);
    if (at < 0) {
        return head;
    }
    const qsizetype end = head.indexOf(QStringLiteral("\r\n"), at + 2);
    QString text = head;
    // This removes the CRLF before the header up to the next CRLF, so the following line keeps its
    // own separator.
    text.remove(at, (end < 0 ? head.size() : end) - at);
    return text;
}

QString SessionHeaders::hostOf(const QString &url) {
    const QUrl u(url);
    return u.host().toLower() + QLatin1Char(':') + QString::number(u.port(u.scheme() == u"https" ? 443 : 80));
}

void SessionHeaders::rememberRequest(const QString &url, QStringView head) {
    put(url, fromHead(head));
    m_lastOfHost.insert(hostOf(url), url);
}

void SessionHeaders::rememberRedirect(const QString &url, const QString &requestUrl) {
    const QString from = requestUrl.isEmpty() ? m_lastOfHost.value(hostOf(url)) : requestUrl;
    // An unknown source or an expired entry stores nothing.
    const RequestHeaders headers = from.isEmpty() ? RequestHeaders() : lookup(from);
    if (!headers.isEmpty()) {
        put(url, headers);
    }
}

RequestHeaders SessionHeaders::lookup(const QString &url) const {
    const auto it = m_byUrl.constFind(url);
    // Expiry is checked here too, because prune() runs only on put().
    if (it == m_byUrl.cend() || m_clock() - it->at > kMaxAgeMs) {
        return {};
    }
    return it->headers;
}

void SessionHeaders::put(const QString &url, RequestHeaders headers) {
    // Dropping first leaves one m_order entry per URL; the new sequence makes it the newest.
    drop(url);
    const std::uint64_t sequence = m_nextSequence++;
    m_byUrl.insert(url, Entry{std::move(headers), m_clock(), sequence});
    m_order.emplace(sequence, url);
    prune();
}

void SessionHeaders::drop(const QString &url) {
    const auto it = m_byUrl.find(url);
    if (it == m_byUrl.end()) {
        return;
    }
    m_order.erase(it->sequence);
    m_byUrl.erase(it);
    const QString host = hostOf(url);
    if (m_lastOfHost.value(host) == url) {
        m_lastOfHost.remove(host);
    }
}

void SessionHeaders::prune() {
    const std::int64_t now = m_clock();
    while (!m_order.empty()) {
        // This is a copy, because drop() erases the m_order node it came from.
        const QString oldest = m_order.begin()->second;
        // The loop stops at the first entry that fits both the count and the age. Entries come in
        // insertion order, so the ones after it are newer.
        if (m_byUrl.size() <= kMaxUrls && now - m_byUrl.value(oldest).at <= kMaxAgeMs) {
            break;
        }
        drop(oldest);
    }
}
