#pragma once

#include "core/detect/StreamProbe.h"
#include "core/detect/StreamSpec.h"
#include "core/transfer/RequestHeaders.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>

class UrlReader;

// The streams the browser is playing. A player fetches its manifest again and again (a live
// playlist every few seconds), switches between variant playlists and fetches hundreds of
// segments: the watch reads each new manifest once, tells of the stream once, and answers for
// every later URL of it, so that neither the stream nor any piece of it is offered again.
//
// A stream is known by its manifest's URL without the query (players and CDNs vary tokens there),
// by its variant playlists, and by the folders its manifest, playlists and segments lie in. It is
// forgotten when none of these has been seen for kQuietMs, so a stream played again later is
// offered again.
class StreamWatch : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t kQuietMs = 10LL * 60 * 1000;
    static constexpr qsizetype kMaxStreams = 256; // the oldest go first
    static constexpr qsizetype kMaxWaiting = 64;  // manifests waiting for a read under way

    explicit StreamWatch(UrlReader &reader, QObject *parent = nullptr);
    ~StreamWatch() override;

    // The browser fetched a manifest (url as fetched, with its session headers). A new stream is
    // read and, when it is one, told by found(); a known one is only marked as seen. A manifest
    // under the folder of a stream still being read waits for that read: it may be one of its
    // variant playlists.
    void consider(const QString &url, const RequestHeaders &headers);

    // Whether url belongs to a stream rather than being a file of its own: a segment (".ts", ".m4s",
    // ".aac"), one of a known stream's playlists, or anything in or below a folder of one. The
    // root folder of a host counts for no stream, as it would take in a whole site.
    bool covers(const QString &url);

    // Streams known, read or being read.
    qsizetype size() const { return m_streams.size(); }
    // Manifests being read now.
    qsizetype reading() const;

    // The millisecond clock that ages the streams (a monotonic one unless replaced, as tests do).
    void setClock(std::function<std::int64_t()> clock) { m_clock = std::move(clock); }

    // The URL without query and fragment, as keys and folders compare.
    static QString keyOf(const QString &url);
    // The URL's folder with its trailing "/", or empty text for the root folder or no URL.
    static QString folderOf(const QString &url);

signals:
    // A new stream, read and understood; its manifest URL is the one first fetched.
    void found(const StreamSpec &stream);

private:
    struct Stream {
        QString key;
        QSet<QString> playlists; // keys of the manifest and of its variant playlists
        QStringList folders;
        QPointer<StreamProbe> probe; // set while the manifest is being read
        bool understood = false;     // read and found a stream (a failed read knows no folders)
        std::int64_t seenAt = 0;
    };

    void probeFinished(StreamProbe *probe, const StreamProbe::Result &result);
    void prune();
    // The stream url belongs to (by playlist, then by folder), or -1.
    qsizetype streamOf(const QString &key) const;

    UrlReader &m_reader;
    QTemporaryDir m_bodies;
    std::uint64_t m_nextBody = 1;
    std::function<std::int64_t()> m_clock;
    QList<Stream> m_streams; // oldest first
    struct Waiting {
        QString url;
        RequestHeaders headers;
    };
    QList<Waiting> m_waiting;
};
