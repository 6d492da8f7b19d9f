/*
 * Records an HLS or DASH stream into one MP4 (M4A when only sound is fetched). begin sets up a
 * spool folder beside the target and restores the pieces a resume text names. The manifest is then
 * read, one or two tracks (picture "v", sound "a") are chosen, and their segments become pieces
 * queued with SegmentFetch in play order. While pieces arrive they are either streamed to FFmpeg
 * through sockets, or, once all are here, concatenated into run files that FFmpeg copies into a
 * working file. That file is renamed onto the target. Live streams are re-listed on a timer until
 * they end or finishNow is called. m_running gates every report: fail and cancel clear it.
 */
#include "core/jobs/StreamTransfer.h"

#include "core/detect/DashManifest.h"
#include "core/detect/HlsPlaylist.h"
#include "core/detect/ManifestReader.h"
#include "core/detect/StreamChoice.h"
#include "core/transfer/SegmentFetch.h"
#include "core/transfer/UrlReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// While running, reportProgress runs at this pace but emits only when the byte count has changed
// since the last report.
constexpr int kProgressMs = 200;
// A live stream is recorded from this many segments before its edge: what a player starts with.
constexpr qsizetype kLiveStartSegments = 3;
// How often a live manifest is read again when it names no pace of its own.
constexpr double kLiveRefreshSeconds = 2;

// An empty or unset VIDTRAWL_FFMPEG falls back to the plain name, which QProcess looks up on PATH.
QString ffmpegProgram() {
    const QString named = qEnvironmentVariable("VIDTRAWL_FFMPEG");
    return named.isEmpty() ? QStringLiteral("ffmpeg") : named;
}

// Whether path is a folder of this user's own, not reached through a link.
bool ownFolder(const QString &path) {
    // lstat does not follow a final link, so a link to a folder fails S_ISDIR, and a folder owned
    // by another user fails the uid check.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid();
}

// Whether folder holds nothing but what a stream transfer writes there: a run that ended before it
// could tell the job what it had (a crash in its first moments) leaves such a folder behind.
bool onlyPieces(const QString &folder) {
    // An empty folder also passes, since all_of over no entries is true. Hidden and system entries
    // are listed too, so none of them slips past the check.
    static const QRegularExpression ours(QStringLiteral(
        "^(manifest\\.txt|[a-z]+\\.m3u8|[a-z]+-\\d+\\.seg(\\.tmp|\\.dec)?|[a-z]+-run\\d+\\.bin|"
        "[a-z]+-runs\\.txt|joined\\.m(p4|4a))$"));
    const QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return std::all_of(entries.cbegin(), entries.cend(),
                       [](const QString &name) { return ours.match(name).hasMatch(); });
}

// lstat counts a dangling link as existing, so such a link makes begin go on to the ownership
// check rather than making a folder.
bool exists(const QString &path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Gives SegmentFetch an (offset, length) pair. No range, or a zero-length one, means the whole
// resource is fetched.
std::optional<std::pair<std::int64_t, std::int64_t>> rangeOf(const std::optional<ByteRange> &range) {
    if (!range || range->length == 0) {
        return std::nullopt;
    }
    return std::make_pair(static_cast<std::int64_t>(range->offset), static_cast<std::int64_t>(range->length));
}

// The resume text names the pieces whole in the spool folder: per file prefix, the numbers as runs,
// e.g. "v=0-118,120;a=0-119;vi=0".
QString doneText(const std::set<QString> &done) {
    // Example: {v-000000.seg, v-000001.seg, v-000002.seg, v-000005.seg, a-000000.seg} gives
    // "a=0;v=0-2,5", since QMap orders the prefixes. Init pieces such as vi-000000.seg form their
    // own group, names that do not match are skipped, and an empty set gives empty text.
    static const QRegularExpression name(QStringLiteral("^([a-z]+)-(\\d+)\\.seg$"));
    QMap<QString, QList<std::uint64_t>> numbers;
    for (const QString &file : done) {
        const auto m = name.match(file);
        if (m.hasMatch()) {
            numbers[m.captured(1)].append(m.captured(2).toULongLong());
        }
    }
    QStringList groups;
    for (auto it = numbers.begin(); it != numbers.end(); ++it) {
        QList<std::uint64_t> &list = it.value();
        std::sort(list.begin(), list.end());
        QStringList runs;
        // Each run extends j while the next number is one more. For 0,1,2,5 this gives "0-2" and
        // then "5".
        for (qsizetype i = 0; i < list.size();) {
            qsizetype j = i;
            while (j + 1 < list.size() && list[j + 1] == list[j] + 1) {
                ++j;
            }
            runs << (i == j ? QString::number(list[i]) : QStringLiteral("%1-%2").arg(list[i]).arg(list[j]));
            i = j + 1;
        }
        groups << it.key() + QLatin1Char('=') + runs.join(QLatin1Char(','));
    }
    return groups.join(QLatin1Char(';'));
}

// The number is zero-padded to six digits (7 becomes v-000007.seg). Larger numbers simply grow
// longer, and the \d+ patterns still read them back.
QString pieceName(const QString &tag, std::uint64_t number) {
    return QStringLiteral("%1-%2.seg").arg(tag).arg(number, 6, 10, QLatin1Char('0'));
}

// The reverse of doneText: "v=0-2,5" gives v-000000.seg, v-000001.seg, v-000002.seg and
// v-000005.seg. Any malformed group or run rejects the whole text, and the empty set returned then
// means every piece is fetched again.
std::set<QString> doneFromText(const QString &text) {
    std::set<QString> done;
    // Bounded: a resume text names at most as many pieces as a manifest may have.
    qsizetype count = 0;
    for (const QString &group : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype eq = group.indexOf(QLatin1Char('='));
        const QString tag = group.left(eq);
        // A group without '=' gives eq = -1 and an empty tag gives 0, so both are rejected, as are
        // tags with anything but lowercase letters.
        if (eq <= 0 || !std::all_of(tag.cbegin(), tag.cend(), [](QChar c) { return c >= 'a' && c <= 'z'; })) {
            return {};
        }
        for (const QString &run : group.mid(eq + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QStringList ends = run.split(QLatin1Char('-'));
            bool okFirst = false;
            bool okLast = true;
            const std::uint64_t first = ends.value(0).toULongLong(&okFirst);
            const std::uint64_t last = ends.size() == 2 ? ends[1].toULongLong(&okLast) : first;
            // This rejects "1-2-3", a missing or non-numeric end (as in "-5"), a reversed run and
            // a run whose span alone would reach kMaxSegments, all before any piece name is made.
            if (!okFirst || !okLast || ends.size() > 2 || last < first ||
                last - first >= static_cast<std::uint64_t>(StreamLimits::kMaxSegments)) {
                return {};
            }
            for (std::uint64_t n = first; n <= last; ++n) {
                // The count runs across all groups, so many small runs cannot get past the bound
                // that a single long run would hit.
                if (++count > 2 * StreamLimits::kMaxSegments) {
                    return {};
                }
                done.insert(pieceName(tag, n));
            }
        }
    }
    return done;
}

} // namespace

// With no reader given, the shared UrlReader is used. The live timer is single-shot and is armed
// again after each listing or failed read.
StreamTransfer::StreamTransfer(QObject *parent, UrlReader *reader)
    : Transfer(parent), m_reader(reader != nullptr ? *reader : UrlReader::shared()),
      m_fetch(new SegmentFetch(m_reader, this)), m_liveTimer(new QTimer(this)),
      m_progressTimer(new QTimer(this)) {
    m_liveTimer->setSingleShot(true);
    connect(m_liveTimer, &QTimer::timeout, this, &StreamTransfer::refreshLive);
    m_progressTimer->setInterval(kProgressMs);
    connect(m_progressTimer, &QTimer::timeout, this, [this] { reportProgress(); });
    connect(m_fetch, &SegmentFetch::pieceDone, this, &StreamTransfer::onPieceDone);
    connect(m_fetch, &SegmentFetch::failed, this, [this](const QString &reason) {
        // A fetch failure that arrives while finishing is ignored.
        if (m_finishing) {
            return; // Stop came: what is whole is joined all the same
        }
        fail(reason);
    });
}

// Cancelling here kills a running FFmpeg and closes the feed sockets before the timers and the
// fetch, which are children, go.
StreamTransfer::~StreamTransfer() {
    cancel();
}

QString StreamTransfer::partsFolder(const QString &target) {
    return target + QStringLiteral(".parts");
}

// Only a real folder owned by this user is removed, so a link or a foreign folder with this name
// stays as it is.
void StreamTransfer::removeParts(const QString &target) {
    const QString folder = partsFolder(target);
    if (ownFolder(folder)) {
        QDir(folder).removeRecursively();
    }
}

QString StreamTransfer::piecePath(const QString &file) const {
    return m_folder + QLatin1Char('/') + file;
}

// Cancelling first lets one object be started again: the earlier fetch, feeds and FFmpeg are
// dropped before any state is reset. When the stream text does not parse or names no valid
// manifest, the start URL serves as the manifest.
void StreamTransfer::begin(const TransferStart &start) {
    cancel();
    m_start = start;
    m_spec = StreamSpec::fromText(start.stream).value_or(StreamSpec());
    if (!m_spec.manifest.isValid()) {
        m_spec.manifest = QUrl(start.url);
    }
    m_folder = partsFolder(start.target);
    // The manifests of this run are read into its own spool folder.
    delete std::exchange(m_manifests, nullptr);
    m_tracks.clear();
    m_listed = false;
    m_numbers.clear();
    m_dash.reset();
    m_live = m_spec.live;
    m_finishing = false;
    m_running = true;
    m_duration = 0;
    m_runBytes = 0;
    m_runTime.start();
    m_fetch->setHeaders(start.headers);
    m_fetch->setConnections(start.connections);

    if (exists(m_folder)) {
        // A foreign or linked folder always fails. A folder of our own is accepted only if the job
        // owns the spool, or if it holds nothing but our file names.
        if (!ownFolder(m_folder) || (!start.ownSpool && !onlyPieces(m_folder))) {
            fail(QStringLiteral("%1 already exists and was not made by this download; it is left as it is")
                     .arg(m_folder));
            return;
        }
        m_done = doneFromText(start.resume);
        // Only what the job says is whole, and is there, counts; the rest is fetched again.
        for (auto it = m_done.begin(); it != m_done.end();) {
            // A missing file also reports size 0, so it is dropped just like an empty one. erase
            // returns the next iterator, which keeps the loop valid.
            it = QFileInfo(piecePath(*it)).size() > 0 ? std::next(it) : m_done.erase(it);
        }
    } else {
        m_done.clear();
        // A new spool folder is made readable, writable and searchable by its owner alone.
        if (!QDir().mkpath(m_folder) ||
            !QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner)) {
            fail(QStringLiteral("Cannot write %1").arg(m_folder));
            return;
        }
    }
    m_progressTimer->start();
    // The listing continues asynchronously in onManifest once the reader reports.
    readManifest(m_spec.manifest, [this](const QByteArray &text) { onManifest(text); });
}

// One reader serves every read and runs one at a time: a new call replaces the pending
// continuation. The continuation is taken out (left empty) before it runs, so it may itself call
// readManifest and store the next one.
void StreamTransfer::readManifest(const QUrl &url, std::function<void(const QByteArray &)> then) {
    if (m_manifests == nullptr) {
        m_manifests = new ManifestReader(m_reader, piecePath(QStringLiteral("manifest.txt")), this);
        connect(m_manifests, &ManifestReader::read, this,
                [this](const QByteArray &text) { std::exchange(m_manifestThen, {})(text); });
        connect(m_manifests, &ManifestReader::failed, this, [this](const QString &error) {
            m_manifestThen = {};
            // Once tracks are chosen, a failed live re-read is retried after the refresh pace. A
            // failure on the first read, or on a finished stream, ends the transfer.
            if (m_live && !m_tracks.isEmpty()) {
                // A live manifest that could not be read this time is read again later.
                m_liveTimer->start(static_cast<int>(m_refreshSeconds * 1000));
                return;
            }
            fail(QStringLiteral("The stream's manifest cannot be read: %1").arg(error));
        });
    }
    m_manifestThen = std::move(then);
    m_manifests->start(url, m_start.headers);
}

// Text that is neither HLS nor DASH fails with the URL, its query removed. A DASH manifest keeps
// its parse in m_dash for segment lists and refreshes, at the fixed pace.
void StreamTransfer::onManifest(const QByteArray &text) {
    const auto kind = StreamManifests::kindOf(text);
    if (!kind) {
        fail(QStringLiteral("%1 is not a stream manifest")
                 .arg(m_manifests->url().toString(QUrl::RemoveQuery)));
        return;
    }
    if (*kind == StreamKind::Dash) {
        m_dash = std::make_unique<DashManifest>(DashManifest::parse(text, m_manifests->url()));
        if (!m_dash->ok()) {
            fail(QStringLiteral("The stream's manifest cannot be read: %1").arg(m_dash->error()));
            return;
        }
        m_refreshSeconds = kLiveRefreshSeconds;
        chooseTracks(m_dash->manifest());
        return;
    }
    const ManifestResult hls = HlsPlaylist::parse(text, m_manifests->url());
    if (!hls.ok()) {
        fail(QStringLiteral("The stream's manifest cannot be read: %1").arg(hls.error));
        return;
    }
    chooseTracks(hls.manifest);
}

void StreamTransfer::chooseTracks(const StreamManifest &manifest) {
    // Tracks are chosen only on the first listing. On later ones (live refreshes) the existing
    // tracks just take their new segments.
    const bool refresh = !m_tracks.isEmpty();
    if (!refresh) {
        StreamChoice::Pair pair;
        // An HLS media playlist has one stream, so variant 0 serves as the picture. Without a
        // saved choice the best pair is taken. Otherwise the saved references are matched against
        // the variants.
        if (manifest.kind == StreamKind::Hls && !manifest.masterPlaylist) {
            pair.video = manifest.variants.isEmpty() ? -1 : 0;
        } else if (m_spec.video.isEmpty() && m_spec.audio.isEmpty()) {
            pair = StreamChoice::bestPair(manifest);
        } else {
            for (qsizetype i = 0; i < manifest.variants.size(); ++i) {
                const StreamVariant &v = manifest.variants[i];
                const QString reference = StreamSpec::referenceOf(manifest, v);
                // The picture takes the first variant whose reference matches, and the sound takes
                // only an audio-only variant, and only when the spec names a sound.
                if (pair.video < 0 && reference == m_spec.video) {
                    pair.video = i;
                } else if (pair.audio < 0 && !m_spec.audio.isEmpty() && reference == m_spec.audio &&
                           v.audioOnly()) {
                    pair.audio = i;
                }
            }
            if (pair.video < 0 || (!m_spec.audio.isEmpty() && pair.audio < 0)) {
                fail(QStringLiteral("The stream no longer offers the quality chosen for it"));
                return;
            }
        }
        if (pair.video < 0 && pair.audio < 0) {
            fail(manifest.drm ? StreamManifests::encryptedText()
                              : QStringLiteral("The stream's manifest names nothing to fetch"));
            return;
        }
        // The first track added is tagged "v" even when it is the audio-only one (pair.video < 0).
        // A DRM variant among the chosen ones ends the transfer.
        for (const qsizetype index : {pair.video, pair.audio}) {
            if (index < 0) {
                continue;
            }
            const StreamVariant &variant = manifest.variants[index];
            if (variant.drm) {
                fail(StreamManifests::encryptedText());
                return;
            }
            Track track;
            track.tag = m_tracks.isEmpty() ? QStringLiteral("v") : QStringLiteral("a");
            track.variant = index;
            // In an HLS master playlist each variant has a media playlist of its own. DASH and
            // media playlists list their segments in the manifest itself.
            track.playlist =
                manifest.kind == StreamKind::Hls && manifest.masterPlaylist ? variant.url : manifest.url;
            m_tracks.append(track);
        }
        // One audio-only track means an M4A output and a map of its sound only (addMaps).
        m_audioOnly = m_tracks.size() == 1 && manifest.variants[m_tracks[0].variant].audioOnly();
        if (!manifest.live) {
            m_live = false;
        }
    }
    // For DASH, every listing, first or refreshed, takes each track's segments from m_dash and
    // starts fetching.
    if (manifest.kind == StreamKind::Dash) {
        m_live = manifest.live;
        for (Track &track : m_tracks) {
            const SegmentsResult segments = m_dash->segments(track.variant);
            if (!segments.ok()) {
                fail(QStringLiteral("The stream's manifest cannot be read: %1").arg(segments.error));
                return;
            }
            if (!takeSegments(track, segments.segments)) {
                return;
            }
        }
        startFetching();
        return;
    }
    if (!manifest.masterPlaylist) {
        // A media playlist: the one track is this playlist.
        m_tracks.resize(1);
        m_live = manifest.live;
        m_refreshSeconds =
            manifest.targetDurationSeconds > 0 ? manifest.targetDurationSeconds : kLiveRefreshSeconds;
        if (takeSegments(m_tracks[0], manifest.segments)) {
            startFetching();
        }
        return;
    }
    // A master playlist: each chosen track's media playlist is read in turn, and fetching starts
    // after the last one.
    readTrackPlaylists(0);
}

// Playlists are read one after another through the callbacks, the last one leading to
// startFetching. Only the first track's playlist on the first listing sets m_live and the pace.
void StreamTransfer::readTrackPlaylists(int index) {
    if (index >= m_tracks.size()) {
        startFetching();
        return;
    }
    const QUrl url = m_tracks[index].playlist;
    readManifest(url, [this, index, url](const QByteArray &text) {
        const ManifestResult hls = HlsPlaylist::parse(text, url);
        if (!hls.ok() || hls.manifest.masterPlaylist) {
            fail(QStringLiteral("The stream's manifest cannot be read: %1")
                     .arg(hls.ok() ? QStringLiteral("%1 is not a media playlist").arg(url.toString())
                                   : hls.error));
            return;
        }
        if (index == 0 && !m_listed) {
            m_live = hls.manifest.live;
            if (hls.manifest.targetDurationSeconds > 0) {
                m_refreshSeconds = hls.manifest.targetDurationSeconds;
            }
        }
        if (!takeSegments(m_tracks[index], hls.manifest.segments)) {
            return;
        }
        // On a refresh, a playlist that is no longer live means the stream has ended. With
        // m_finishing set, refreshLive stops and maybeJoin joins once the fetch is done.
        if (m_listed && !hls.manifest.live) {
            // The recording has reached the stream's end: it finishes once the rest is here.
            m_finishing = true;
        }
        readTrackPlaylists(index + 1);
    });
}

// Returns false only after failing. On a live track's first listing it starts kLiveStartSegments
// from the end: with 10 segments, from is 7, so segments 7, 8 and 9 are taken. Later listings skip
// any sequence below nextSequence, so nothing is taken twice.
bool StreamTransfer::takeSegments(Track &track, const QList<StreamSegment> &segments) {
    qsizetype from = 0;
    if (m_live) {
        if (track.pieces.isEmpty() && track.nextSequence == 0) {
            // Recording starts near the live edge, not at the oldest segment still offered.
            from = std::max<qsizetype>(0, segments.size() - kLiveStartSegments);
        } else {
            while (from < segments.size() && segments[from].sequence < track.nextSequence) {
                ++from;
            }
        }
    } else if (!track.pieces.isEmpty()) {
        return true; // a finished manifest does not change
    }
    for (qsizetype i = from; i < segments.size(); ++i) {
        const StreamSegment &s = segments[i];
        if (s.key.method == KeyMethod::Unsupported ||
            (s.init && s.init->key.method == KeyMethod::Unsupported)) {
            fail(StreamManifests::encryptedText());
            return false;
        }
        Piece piece;
        // Live pieces are named by their sequence number, which stays theirs as the playlist
        // slides; a finished stream's by their place.
        const std::uint64_t number = m_live ? s.sequence : static_cast<std::uint64_t>(i);
        piece.file = pieceName(track.tag, number);
        piece.durationSeconds = s.durationSeconds;
        piece.discontinuity = s.discontinuity;
        piece.url = s.url;
        piece.range = s.range;
        piece.key = s.key;
        if (s.init) {
            // Init sections are shared by url and range, so each distinct one is fetched once.
            // Init pieces are tagged with an added 'i' and numbered in order, as in vi-000000.seg.
            auto known = std::find_if(track.inits.cbegin(), track.inits.cend(), [&](const Piece &p) {
                return p.url == s.init->url && p.range == s.init->range;
            });
            if (known == track.inits.cend()) {
                Piece init;
                init.file =
                    pieceName(track.tag + QLatin1Char('i'), static_cast<std::uint64_t>(track.inits.size()));
                init.url = s.init->url;
                init.range = s.init->range;
                init.key = s.init->key;
                track.inits.append(init);
                known = std::prev(track.inits.cend());
            }
            piece.init = known->file;
        }
        track.pieces.append(piece);
        track.nextSequence = s.sequence + 1;
        if (!m_live) {
            // Only the picture track's durations count, so m_duration is the stream's length
            // rather than the sum over both tracks.
            m_duration += track.tag == QLatin1String("v") ? s.durationSeconds : 0;
        }
    }
    // A live listing with no new segments is not an error: the next refresh may bring some.
    if (!m_live && track.pieces.isEmpty()) {
        fail(QStringLiteral("The stream's manifest names no segments"));
        return false;
    }
    return true;
}

// Init pieces are queued first, under negative indices (-1 - i). Then the pieces go in
// interleaved, v0, a0, v1, a1 and so on. queuePiece skips what is queued already, so a refresh
// adds only the new pieces.
void StreamTransfer::startFetching() {
    const bool first = !m_listed;
    m_listed = true;
    // Pieces in play order, the tracks side by side, so that what is whole grows from the start.
    qsizetype longest = 0;
    for (Track &track : m_tracks) {
        longest = std::max(longest, track.pieces.size());
        for (qsizetype i = 0; i < track.inits.size(); ++i) {
            queuePiece(track, track.inits[i], -1 - i);
        }
    }
    for (qsizetype i = 0; i < longest; ++i) {
        for (Track &track : m_tracks) {
            if (i < track.pieces.size()) {
                queuePiece(track, track.pieces[i], i);
            }
        }
    }
    // The forced report shows the restored pieces at once, even when the byte count has not
    // changed.
    reportProgress(true);
    if (m_live && !m_finishing) {
        m_liveTimer->start(static_cast<int>(m_refreshSeconds * 1000));
    }
    // Feeding is decided on the first listing only. Later listings come from live streams, which
    // feedable rejects anyway.
    if (first && feedable()) {
        // FFmpeg joins while the pieces come, each handed over as soon as it and those before it
        // are whole: the file is ready moments after the last one.
        startFeed();
        return;
    }
    maybeJoin();
}

// A piece that is whole from an earlier run is not fetched; only its size is read. m_numbers maps
// each fetch number to the track index and the piece index (negative for an init). The track index
// comes from pointer arithmetic, so track must be an element of m_tracks.
void StreamTransfer::queuePiece(Track &track, Piece &piece, qsizetype index) {
    if (piece.queued) {
        return;
    }
    piece.queued = true;
    if (m_done.count(piece.file) > 0) {
        piece.bytes = QFileInfo(piecePath(piece.file)).size();
        return;
    }
    SegmentPiece fetch;
    fetch.url = piece.url.toString();
    fetch.range = rangeOf(piece.range);
    if (piece.key.method == KeyMethod::Aes128) {
        fetch.keyUrl = piece.key.url.toString();
        fetch.iv = piece.key.iv;
    }
    fetch.file = piecePath(piece.file);
    const auto trackIndex = static_cast<int>(&track - m_tracks.data());
    m_numbers.insert(m_fetch->add(fetch), {trackIndex, index});
}

// Numbers that are not in the map, such as those from before stopReading cleared it, are ignored.
// When feeds exist, the new piece may let a feed advance; otherwise it may complete the set needed
// for a join.
void StreamTransfer::onPieceDone(std::uint64_t number, std::int64_t bytes) {
    if (!m_numbers.contains(number)) {
        return;
    }
    const auto where = m_numbers.take(number);
    if (where.first < 0 || where.first >= m_tracks.size()) {
        return;
    }
    Track &track = m_tracks[where.first];
    Piece &piece = where.second < 0 ? track.inits[-1 - where.second] : track.pieces[where.second];
    piece.bytes = bytes;
    m_done.insert(piece.file);
    m_runBytes += bytes;
    if (!m_feeds.empty()) {
        pumpFeeds();
        return;
    }
    maybeJoin();
}

// A join waits until no FFmpeg is running, no manifest read is in flight and no fetch is pending.
// A live recording joins only once it is finishing.
void StreamTransfer::maybeJoin() {
    if (!m_running || m_join != nullptr || (m_manifests != nullptr && m_manifests->busy()) ||
        m_fetch->pending() > 0) {
        return;
    }
    if (m_live && !m_finishing) {
        return;
    }
    join();
}

void StreamTransfer::refreshLive() {
    if (!m_running || m_finishing || !m_live) {
        return;
    }
    // DASH re-reads the whole MPD and replaces m_dash only when the new one parses. HLS re-reads
    // each track's media playlist.
    if (m_dash) {
        readManifest(m_spec.manifest, [this](const QByteArray &text) {
            auto dash = std::make_unique<DashManifest>(DashManifest::parse(text, m_manifests->url()));
            if (!dash->ok()) {
                fail(QStringLiteral("The stream's manifest cannot be read: %1").arg(dash->error()));
                return;
            }
            m_dash = std::move(dash);
            chooseTracks(m_dash->manifest());
        });
        return;
    }
    readTrackPlaylists(0);
}

void StreamTransfer::finishNow() {
    // Only a live recording that is still running and not yet finishing can be ended this way. It
    // then joins at once whatever pieces are whole.
    if (!m_running || !m_live || m_finishing) {
        return;
    }
    m_finishing = true;
    // What is still coming is dropped: Stop means now.
    stopReading();
    join();
}

// Clearing m_numbers makes late pieceDone reports for dropped fetches be ignored.
void StreamTransfer::stopReading() {
    m_liveTimer->stop();
    if (m_manifests != nullptr) {
        m_manifests->cancel();
    }
    m_manifestThen = {};
    m_fetch->cancel();
    m_numbers.clear();
}

// The '?' makes a map optional, so an input without that kind of stream does not stop FFmpeg. With
// two tracks this gives "-map 0:v?" and then "-map 1:a".
void StreamTransfer::addMaps(QStringList &maps, int input) const {
    // The first input gives the picture (and its sound when no second one comes), the second the
    // sound; timed metadata and other data streams are left out, as an MP4 cannot hold them.
    if (m_audioOnly || input > 0) {
        maps << QStringLiteral("-map") << QStringLiteral("%1:a").arg(input);
    } else {
        maps << QStringLiteral("-map") << QStringLiteral("0:v?");
        if (m_tracks.size() == 1) {
            maps << QStringLiteral("-map") << QStringLiteral("0:a?");
        }
    }
}

// Example: pieces 0 to 2 whole, 3 missing and 4 to 5 whole give v-run0.bin and v-run1.bin, listed
// in v-runs.txt for the concat demuxer. A single run is passed to FFmpeg directly.
void StreamTransfer::join() {
    // Each track's whole pieces in play order, cut into runs where the timestamps or the
    // initialization section start afresh (or a piece is missing); one run is one input file.
    QStringList arguments;
    QStringList maps; // after every input: an option before an input would be taken as one of its own
    int inputs = 0;
    bool anyPiece = false;
    for (const Track &track : m_tracks) {
        QStringList runs;
        QFile run;
        QString runInit;
        bool gap = false;
        // Each run file is numbered by how many runs exist so far. It starts with its init section
        // so that it can be read on its own.
        auto openRun = [&](const Piece &piece) -> bool {
            run.close();
            run.setFileName(piecePath(QStringLiteral("%1-run%2.bin").arg(track.tag).arg(runs.size())));
            if (!run.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                return false;
            }
            runs << run.fileName();
            runInit = piece.init;
            if (!piece.init.isEmpty()) {
                return appendFile(run, piecePath(piece.init));
            }
            return true;
        };
        for (const Piece &piece : track.pieces) {
            if (m_done.count(piece.file) == 0) {
                gap = true;
                continue;
            }
            // A piece whose init section is not whole cannot be read, so it is skipped like a
            // missing one.
            if ((!piece.init.isEmpty() && m_done.count(piece.init) == 0)) {
                gap = true;
                continue;
            }
            // A new run starts when none is open, after a gap, at a discontinuity or where the
            // init section changes.
            if (!run.isOpen() || gap || piece.discontinuity || piece.init != runInit) {
                if (!openRun(piece)) {
                    fail(QStringLiteral("Cannot write %1: %2").arg(run.fileName(), run.errorString()));
                    return;
                }
            }
            gap = false;
            if (!appendFile(run, piecePath(piece.file))) {
                fail(QStringLiteral("Cannot write %1: %2").arg(run.fileName(), run.errorString()));
                return;
            }
            anyPiece = true;
        }
        if (run.isOpen() && !run.flush()) {
            fail(QStringLiteral("Cannot write %1: %2").arg(run.fileName(), run.errorString()));
            return;
        }
        run.close();
        // A track with no whole pieces adds no input, so inputs (and with it the map indices)
        // counts only the inputs actually given.
        if (runs.isEmpty()) {
            continue;
        }
        if (runs.size() == 1) {
            arguments << QStringLiteral("-i") << runs[0];
        } else {
            // The concat demuxer reads the runs one after another, their timestamps made to follow.
            QFile list(piecePath(track.tag + QStringLiteral("-runs.txt")));
            if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                fail(QStringLiteral("Cannot write %1: %2").arg(list.fileName(), list.errorString()));
                return;
            }
            for (QString path : runs) {
                // In the concat list each single quote becomes '\'' (close, escaped quote,
                // reopen). "-safe 0" lets the list name absolute paths.
                path.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
                list.write("file '" + QFile::encodeName(path) + "'\n");
            }
            list.close();
            arguments << QStringLiteral("-f") << QStringLiteral("concat") << QStringLiteral("-safe")
                      << QStringLiteral("0") << QStringLiteral("-i") << list.fileName();
        }
        addMaps(maps, inputs);
        ++inputs;
    }
    // The join fails only when no track has a whole piece at all. One track alone is still joined.
    if (!anyPiece) {
        fail(m_live ? QStringLiteral("Nothing of the live stream was recorded")
                    : QStringLiteral("The stream's segments are missing"));
        return;
    }
    // The timer stops here, so no progress is reported while FFmpeg runs until finished emits the
    // final size.
    m_progressTimer->stop();
    reportProgress(true);
    runJoin(arguments << outputArguments(maps), {});
}

QStringList StreamTransfer::outputArguments(const QStringList &maps) {
    // FFmpeg writes a working file in the spool folder, which is renamed onto the target only on
    // success. The streams are copied without re-encoding, and the format is named because the
    // name may end in .m4a.
    m_working = piecePath(m_audioOnly ? QStringLiteral("joined.m4a") : QStringLiteral("joined.mp4"));
    return QStringList(maps) << QStringLiteral("-c") << QStringLiteral("copy") << QStringLiteral("-f")
                             << QStringLiteral("mp4") << m_working;
}

void StreamTransfer::runJoin(QStringList arguments, const std::vector<int> &inputs) {
    arguments = QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                            QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y")}
                << arguments;
    m_join = new QProcess(this);
    m_join->setProcessChannelMode(QProcess::SeparateChannels);
    m_join->setStandardOutputFile(QProcess::nullDevice());
    if (!inputs.empty()) {
        // FFmpeg reads input i from descriptor 3 + i ("pipe:3"). Moved out of the way first, so
        // that no descriptor is overwritten before it is moved; dup2 leaves the copies open in
        // the program FFmpeg becomes. Only calls safe between fork and exec happen here.
        m_join->setChildProcessModifier([inputs] {
            int high[8];
            // Only the first eight inputs are moved. F_DUPFD gives the lowest free descriptor of
            // 100 or more, so the later dup2 calls onto 3 + i cannot overwrite one still to be
            // moved.
            const std::size_t count = std::min<std::size_t>(inputs.size(), 8);
            for (std::size_t i = 0; i < count; ++i) {
                high[i] = ::fcntl(inputs[i], F_DUPFD, 100);
            }
            for (std::size_t i = 0; i < count; ++i) {
                ::dup2(high[i], 3 + static_cast<int>(i));
                ::close(high[i]);
            }
        });
    }
    // Any exit clears m_join and closes the feeds. A crash, a nonzero status or an empty output
    // removes the working file and fails with FFmpeg's last error line.
    connect(m_join, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        QProcess *process = std::exchange(m_join, nullptr);
        process->deleteLater();
        closeFeeds();
        const QString errors = QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
        if (status != QProcess::NormalExit || code != 0 || QFileInfo(m_working).size() <= 0) {
            QFile::remove(m_working);
            const QString last = errors.section(QLatin1Char('\n'), -1);
            fail(QStringLiteral("The stream's segments cannot be joined: %1")
                     .arg(last.isEmpty() ? QStringLiteral("FFmpeg ended with status %1").arg(code) : last));
            return;
        }
        const QString target = m_start.target;
        // The target is removed first, since QFile::rename does not replace an existing file.
        QFile::remove(target);
        if (!QFile::rename(m_working, target)) {
            QFile::remove(m_working);
            fail(QStringLiteral("Cannot write %1").arg(target));
            return;
        }
        // Only after the rename does the spool folder go. Clearing m_done makes resumeText empty,
        // and the last progress report gives the size as both bytes and total.
        m_running = false;
        m_progressTimer->stop();
        QDir(m_folder).removeRecursively();
        m_done.clear();
        const std::int64_t size = QFileInfo(target).size();
        emit progress(size, size, speed());
        emit finished(target);
    });
    connect(m_join, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Only a failure to start is handled here, since other process errors also end in
        // finished. A null m_join means that handler has run already.
        if (error != QProcess::FailedToStart || m_join == nullptr) {
            return;
        }
        std::exchange(m_join, nullptr)->deleteLater();
        fail(QStringLiteral(
                 "The stream's segments cannot be joined: %1 cannot be started (install FFmpeg, or name "
                 "the program in VIDTRAWL_FFMPEG)")
                 .arg(ffmpegProgram()));
    });
    m_join->start(ffmpegProgram(), arguments);
    // Once the parent's copies of FFmpeg's ends are closed, only FFmpeg holds them: a send after
    // it exits then fails, and closeFeed runs.
    for (const int fd : inputs) {
        ::close(fd); // FFmpeg's ends are FFmpeg's alone now
    }
}

// A track can be streamed only when it reads as one continuous input: it has pieces, at most one
// init section, no discontinuity, and every piece shares the first piece's init. Live streams are
// never fed.
bool StreamTransfer::feedable() const {
    if (m_live || m_tracks.isEmpty()) {
        return false;
    }
    for (const Track &track : m_tracks) {
        if (track.pieces.isEmpty() || track.inits.size() > 1) {
            return false;
        }
        for (qsizetype i = 1; i < track.pieces.size(); ++i) {
            if (track.pieces[i].discontinuity || track.pieces[i].init != track.pieces[0].init) {
                return false;
            }
        }
    }
    return true;
}

void StreamTransfer::startFeed() {
    // A stream socket per track: FFmpeg reads it as a pipe, and a write to it after FFmpeg has
    // gone fails with an error rather than a signal.
    std::vector<int> theirs;
    QStringList arguments;
    QStringList maps;
    for (int i = 0; i < m_tracks.size(); ++i) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            for (const int fd : theirs) {
                ::close(fd);
            }
            closeFeeds();
            return; // joined after the fetch instead
        }
        ::shutdown(ends[0], SHUT_RD);
        ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
        theirs.push_back(ends[1]);
        auto feed = std::make_unique<Feed>();
        feed->fd = ends[0];
        // Without an init section the feed starts directly with piece 0.
        feed->initDone = m_tracks[i].pieces.first().init.isEmpty();
        feed->ready = new QSocketNotifier(ends[0], QSocketNotifier::Write, this);
        // The notifier stays off until a send would block, so it wakes pumpFeeds only when the
        // socket has room again.
        feed->ready->setEnabled(false);
        connect(feed->ready, &QSocketNotifier::activated, this,
                [this](QSocketDescriptor, QSocketNotifier::Type) { pumpFeeds(); });
        m_feeds.push_back(std::move(feed));
        // With two inputs FFmpeg reads each on a thread of its own, which idles in short sleeps
        // whenever its small packet queue is full: a larger queue keeps the sound from waiting on
        // the picture (a few hundred packets, a few MiB at most).
        arguments << QStringLiteral("-thread_queue_size") << QStringLiteral("256") << QStringLiteral("-i")
                  << QStringLiteral("pipe:%1").arg(3 + i);
        addMaps(maps, i);
    }
    runJoin(arguments << outputArguments(maps), theirs);
    // Pieces that are whole from an earlier run are sent at once, without waiting for a fetch to
    // finish.
    pumpFeeds();
}

// Each feed in turn sends its buffer, refills it from the open piece in 256 KiB chunks, and then
// opens the next piece in play order. It stops at the first piece not yet whole, so the order is
// kept. A failure clears m_running and ends the outer loop.
void StreamTransfer::pumpFeeds() {
    constexpr qint64 kChunk = 256 * 1024;
    for (std::size_t i = 0; i < m_feeds.size() && m_running; ++i) {
        Feed &feed = *m_feeds[i];
        const Track &track = m_tracks[static_cast<qsizetype>(i)];
        if (feed.fd < 0) {
            continue;
        }
        feed.ready->setEnabled(false);
        while (feed.fd >= 0) {
            if (feed.at < feed.pending.size()) {
                // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of
                // raising SIGPIPE. EINTR just retries.
                const ssize_t n = ::send(feed.fd, feed.pending.constData() + feed.at,
                                         static_cast<std::size_t>(feed.pending.size() - feed.at),
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n >= 0) {
                    feed.at += n;
                } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    feed.ready->setEnabled(true);
                    break;
                } else if (errno != EINTR) {
                    // With its fd set to -1 the while condition ends this feed's loop.
                    closeFeed(feed); // FFmpeg has gone; its end says why
                }
                continue;
            }
            if (feed.current.isOpen()) {
                feed.pending.resize(kChunk);
                const qint64 n = feed.current.read(feed.pending.data(), kChunk);
                feed.at = 0;
                // A read error leaves an empty buffer before the transfer fails. At the end of the
                // file the piece is closed and the next one is chosen.
                feed.pending.resize(std::max<qint64>(n, 0));
                if (n < 0) {
                    fail(QStringLiteral("Cannot read %1: %2")
                             .arg(feed.current.fileName(), feed.current.errorString()));
                    return;
                }
                if (n == 0) {
                    feed.current.close();
                }
                continue;
            }
            // The next whole piece in play order, if it is here yet.
            QString file;
            if (!feed.initDone) {
                file = track.pieces.first().init;
            } else if (feed.next < track.pieces.size()) {
                file = track.pieces[feed.next].file;
            } else {
                // Closing our end gives FFmpeg the end of this input.
                closeFeed(feed); // everything handed over: FFmpeg finishes the file
                break;
            }
            if (m_done.count(file) == 0) {
                break;
            }
            // The first whole file taken is the init section, which only sets initDone. After that
            // each piece taken advances next.
            feed.initDone ? ++feed.next : (feed.initDone = true, 0);
            feed.current.setFileName(piecePath(file));
            if (!feed.current.open(QIODevice::ReadOnly)) {
                fail(QStringLiteral("Cannot read %1: %2")
                         .arg(feed.current.fileName(), feed.current.errorString()));
                return;
            }
        }
    }
}

void StreamTransfer::closeFeed(Feed &feed) {
    if (feed.fd >= 0) {
        // The notifier is deleted before the descriptor is closed, so it never watches a closed
        // one. A second call finds fd < 0 and only clears the buffers.
        delete feed.ready;
        feed.ready = nullptr;
        ::close(feed.fd);
        feed.fd = -1;
    }
    feed.current.close();
    feed.pending.clear();
    feed.at = 0;
}

void StreamTransfer::closeFeeds() {
    for (auto &feed : m_feeds) {
        closeFeed(*feed);
    }
    m_feeds.clear();
}

// Copies the whole of from onto the end of to. It returns false on an open or read failure, or on
// a short write.
bool StreamTransfer::appendFile(QFile &to, const QString &from) {
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        return false;
    }
    constexpr qint64 kChunk = 256 * 1024;
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), kChunk);
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        if (to.write(buffer.constData(), n) != n) {
            return false;
        }
    }
}

std::int64_t StreamTransfer::speed() const {
    // Bytes per millisecond since begin, in-flight bytes included. Resumed pieces are not counted,
    // and the elapsed time is at least 1 ms. For example, 5,000,000 bytes in 2,000 ms gives 2,500.
    const qint64 ms = std::max<qint64>(m_runTime.elapsed(), 1);
    return (m_runBytes + m_fetch->bytesInFlight()) / ms;
}

void StreamTransfer::reportProgress(bool force) {
    if (!m_running || m_tracks.isEmpty()) {
        return;
    }
    // Inits and whole pieces count their bytes (resumed ones too), but only picture pieces add
    // seconds.
    std::int64_t doneBytes = 0;
    double doneSeconds = 0;
    for (const Track &track : m_tracks) {
        for (const Piece &p : track.inits) {
            doneBytes += p.bytes > 0 ? p.bytes : 0;
        }
        for (const Piece &p : track.pieces) {
            if (p.bytes > 0) {
                doneBytes += p.bytes;
                doneSeconds += track.tag == QLatin1String("v") ? p.durationSeconds : 0;
            }
        }
    }
    const std::int64_t bytes = doneBytes + m_fetch->bytesInFlight();
    std::int64_t total = 0;
    if (!m_live && m_duration > 0) {
        // The total is what the bytes so far point to, so that the share shown is the share of the
        // stream's duration that is here.
        const double share = doneSeconds / m_duration;
        if (share > 0) {
            total = std::max<std::int64_t>(std::llround(static_cast<double>(doneBytes) / share), bytes);
        } else {
            // Nothing whole yet: the offer's estimate while it can be right, else not known.
            const std::int64_t estimate = m_spec.estimatedBytes();
            total = estimate > bytes ? estimate : 0;
        }
    }
    if (!force && bytes == m_reportedBytes) {
        return;
    }
    m_reportedBytes = bytes;
    emit progress(bytes, total, speed());
}

// Lists every whole piece, inits included; it is empty after a successful join.
QString StreamTransfer::resumeText() const {
    return doneText(m_done);
}

void StreamTransfer::fail(const QString &reason) {
    // Only the first failure is reported, since cancel clears m_running. It runs before the
    // signal, so the listener finds the transfer already stopped.
    if (!m_running) {
        return;
    }
    cancel();
    emit failed(reason);
}

// The pieces stay in the spool folder for a later run, and only the working file is removed.
// FFmpeg is disconnected before the kill so that its finished handler does not run, and the wait
// is bounded at 5 s.
void StreamTransfer::cancel() {
    m_running = false;
    m_progressTimer->stop();
    stopReading();
    closeFeeds();
    if (m_join != nullptr) {
        QProcess *process = std::exchange(m_join, nullptr);
        process->disconnect(this);
        process->kill();
        process->waitForFinished(5000);
        process->deleteLater();
        QFile::remove(m_working);
    }
}
