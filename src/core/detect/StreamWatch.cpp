/*
 * Tracks the streams the browser plays so each is probed once and offered once. consider() prunes
 * first, then looks the manifest's key up among known playlists, then among the folders of streams
 * still being probed, where it queues. Failing both, it opens a new stream with its own
 * StreamProbe and body file. probeFinished() adds the probe's related URLs as playlists and
 * folders, decides whether the stream is new to tell, and replays the queued manifests. covers()
 * answers for later URLs by segment ending, playlist key or folder prefix, and refreshes the
 * stream's seenAt, which is how prune() decides what to forget.
 */
#include "core/detect/StreamWatch.h"

#include "core/detect/TrafficAnalysis.h"

#include <QUrl>

#include <algorithm>
#include <chrono>
#include <utility>

StreamWatch::StreamWatch(UrlReader &reader, QObject *parent)
    : QObject(parent), m_reader(reader), m_clock([] {
          return std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
              .count();
      }) {}

StreamWatch::~StreamWatch() = default;

QString StreamWatch::keyOf(const QString &url) {
    // Dropping query and fragment makes fetches of one playlist with changing tokens share a key.
    return QUrl(url).adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
}

QString StreamWatch::folderOf(const QString &url) {
    const QUrl folder = QUrl(url).adjusted(QUrl::RemoveFilename | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // For a path such as "/a/b/x.m3u8" this gives the URL up to "/a/b/". A bare "/" path or a URL
    // without a host gives empty text, so no stream claims a whole site.
    if (!folder.isValid() || folder.host().isEmpty() || folder.path().size() <= 1) {
        return {};
    }
    return folder.toString(QUrl::FullyEncoded);
}

// Every stream's playlists are searched before any folder. A folder is a plain prefix, so "/a/"
// also covers "/a/b/c.ts".
qsizetype StreamWatch::streamOf(const QString &key) const {
    for (qsizetype i = 0; i < m_streams.size(); ++i) {
        if (m_streams[i].playlists.contains(key)) {
            return i;
        }
    }
    for (qsizetype i = 0; i < m_streams.size(); ++i) {
        for (const QString &folder : m_streams[i].folders) {
            if (key.startsWith(folder)) {
                return i;
            }
        }
    }
    return -1;
}

qsizetype StreamWatch::reading() const {
    return std::count_if(m_streams.cbegin(), m_streams.cend(),
                         [](const Stream &s) { return !s.probe.isNull(); });
}

void StreamWatch::prune() {
    const std::int64_t now = m_clock();
    // A stream with a probe running is never removed. Past the cap, the oldest idle streams go
    // first; if every stream is probing, the list stays over the cap.
    m_streams.removeIf([now](const Stream &s) { return !s.probe && now - s.seenAt > kQuietMs; });
    while (m_streams.size() > kMaxStreams) {
        const auto oldest =
            std::find_if(m_streams.begin(), m_streams.end(), [](const Stream &s) { return !s.probe; });
        if (oldest == m_streams.end()) {
            break;
        }
        m_streams.erase(oldest);
    }
}

void StreamWatch::consider(const QString &url, const RequestHeaders &headers) {
    prune();
    const QString key = keyOf(url);
    if (key.isEmpty()) {
        return;
    }
    for (Stream &stream : m_streams) {
        if (stream.playlists.contains(key)) {
            stream.seenAt = m_clock();
            return;
        }
    }
    // Only folders of streams still being probed hold a manifest back. A new manifest under an
    // understood stream's folder becomes a stream of its own.
    for (Stream &stream : m_streams) {
        if (!stream.probe) {
            continue;
        }
        for (const QString &folder : std::as_const(stream.folders)) {
            if (key.startsWith(folder)) {
                stream.seenAt = m_clock();
                // Past kMaxWaiting the manifest is dropped, though the stream still counts as
                // seen.
                if (m_waiting.size() < kMaxWaiting) {
                    m_waiting.append({url, headers});
                }
                return;
            }
        }
    }
    Stream stream;
    stream.key = key;
    stream.playlists.insert(key);
    if (const QString folder = folderOf(key); !folder.isEmpty()) {
        stream.folders << folder;
    }
    stream.seenAt = m_clock();
    // Bodies are numbered 1, 2 and on within the temporary folder, so no two probes share a file.
    const QString body = m_bodies.filePath(QString::number(m_nextBody++) + QStringLiteral(".manifest"));
    auto *probe = new StreamProbe(m_reader, body, this);
    stream.probe = probe;
    connect(probe, &StreamProbe::finished, this,
            [this, probe](const StreamProbe::Result &result) { probeFinished(probe, result); });
    m_streams.append(stream);
    // Started only after the stream is appended, so probeFinished finds it even if finished()
    // comes during start().
    probe->start(url, headers);
}

bool StreamWatch::covers(const QString &url) {
    // Segment endings count without any lookup, and they refresh no stream's seenAt.
    if (TrafficAnalysis::IsSegmentPath(url)) {
        return true;
    }
    prune();
    const qsizetype i = streamOf(keyOf(url));
    if (i < 0) {
        return false;
    }
    m_streams[i].seenAt = m_clock();
    return true;
}

void StreamWatch::probeFinished(StreamProbe *probe, const StreamProbe::Result &result) {
    // Deleted later because this runs inside the probe's own signal.
    probe->deleteLater();
    bool tell = false;
    for (qsizetype i = 0; i < m_streams.size(); ++i) {
        Stream &stream = m_streams[i];
        // If no stream holds this probe, tell stays false and nothing is offered.
        if (stream.probe != probe) {
            continue;
        }
        stream.probe = nullptr;
        stream.seenAt = m_clock();
        if (!result.ok()) {
            // Not a stream: its folder may hold files worth offering. Its URL is not read again
            // while the browser keeps asking for it.
            stream.folders.clear();
            break;
        }
        stream.understood = true;
        for (const QString &related : result.related) {
            const QString key = keyOf(related);
            stream.playlists.insert(key);
            const QString folder = folderOf(key);
            if (!folder.isEmpty() && !stream.folders.contains(folder)) {
                stream.folders << folder;
            }
        }
        // A variant playlist read on its own before its master was understood: the master's
        // offer stands for both.
        const QString key = stream.key;
        // The other way round, a variant offered before its master was read has made the offer.
        const QSet<QString> &playlists = stream.playlists;
        // For example, say a variant playlist V was probed and understood first, and then its
        // master M lists V among its related URLs. M's playlists then contain V's key, so M is not
        // told. A failed read never reaches this line and leaves tell false.
        tell = std::none_of(m_streams.cbegin(), m_streams.cend(), [&](const Stream &other) {
            return other.understood && other.key != key &&
                   (other.playlists.contains(key) || playlists.contains(other.key));
        });
        break;
    }
    // The manifests that waited for this read are known now, or new streams of their own.
    const QList<Waiting> waiting = std::exchange(m_waiting, {});
    for (const Waiting &w : waiting) {
        consider(w.url, w.headers);
    }
    // Last, since the offer may open a dialog that lets other events run.
    if (tell) {
        emit found(result.stream);
    }
}
