/*
 * Drives one probe through up to three reads in turn: the manifest, then for an HLS master the
 * chosen variant's media playlist, then for a playlist that states no bit rate the size of its
 * first segment. Manifest and variant text come from the shared ManifestReader, and m_step tells
 * which handler takes it. Segment sizes come from the UrlReader's own signals, matched by the id
 * in m_sizeRead. Each handler either starts the next read or ends in succeed() or fail(). m_done
 * makes sure only the first of these emits finished(), while m_related gathers the playlist and
 * segment URLs that StreamWatch later counts as part of the stream.
 */
#include "core/detect/StreamProbe.h"

#include "core/detect/DashManifest.h"
#include "core/detect/HlsPlaylist.h"
#include "core/detect/ManifestReader.h"
#include "core/detect/StreamChoice.h"
#include "core/detect/StreamOffer.h"
#include "core/transfer/UrlReader.h"

#include <QMetaObject>

#include <algorithm>
#include <cstdint>
#include <utility>

StreamProbe::StreamProbe(UrlReader &reader, const QString &bodyFile, QObject *parent)
    : QObject(parent), m_reader(reader), m_manifests(new ManifestReader(reader, bodyFile, this)) {
    // Only the Manifest and Variant steps read through m_manifests, so any other step's text goes
    // to variantRead.
    connect(m_manifests, &ManifestReader::read, this, [this](const QByteArray &text) {
        m_step == Step::Manifest ? manifestRead(text) : variantRead(text);
    });
    connect(m_manifests, &ManifestReader::failed, this, &StreamProbe::fail);
    // Of a segment only its size is wanted: the first report that knows it ends the read.
    connect(&m_reader, &UrlReader::progress, this,
            [this](std::uint64_t id, const QString &, qint64, qint64 total) {
                // UrlReader reports on every read it runs, so only the pending size read passes,
                // and an id of 0 means none is pending. std::exchange clears m_sizeRead before the
                // cancel, so no later report for the same id matches again and segmentSized runs
                // only once.
                if (id == m_sizeRead && id != 0 && total > 0) {
                    m_reader.cancelRead(std::exchange(m_sizeRead, 0));
                    segmentSized(total);
                }
            });
    connect(&m_reader, &UrlReader::finished, this,
            [this](std::uint64_t id, const QString &, qint64 bytesRead, qint64, const QString &error) {
                if (id == m_sizeRead && id != 0) {
                    m_sizeRead = 0;
                    // A read that ends without ever reporting a total takes the bytes it read as
                    // the size. An error passes 0, which leaves no estimate but still succeeds.
                    segmentSized(error.isEmpty() ? bytesRead : 0);
                }
            });
}

StreamProbe::~StreamProbe() {
    // Only the size read needs cancelling here; the manifest reads belong to m_manifests, a child
    // that Qt deletes with the probe.
    if (m_sizeRead != 0) {
        m_reader.cancelRead(m_sizeRead);
    }
}

void StreamProbe::start(const QString &url, const RequestHeaders &headers) {
    m_headers = headers;
    m_manifest.url = QUrl(url);
    read(Step::Manifest, url);
}

void StreamProbe::read(Step step, const QString &url) {
    m_step = step;
    if (step != Step::SegmentSize) {
        m_manifests->start(QUrl(url), m_headers);
        return;
    }
    // The body goes nowhere: the read ends as soon as its size is known.
    QString error;
    m_sizeRead = m_reader.start(QStringLiteral("StreamProbe"), url, QString(), &error, m_headers);
    // An id of 0 means the read did not start. segmentSized is queued rather than called so that
    // finished() is never emitted from inside the call that asked for the read.
    if (m_sizeRead == 0) {
        QMetaObject::invokeMethod(
            this, [this] { segmentSized(0); }, Qt::QueuedConnection);
    }
}

void StreamProbe::manifestRead(const QByteArray &text) {
    // Neither HLS nor DASH text fails at once, before any parse.
    const std::optional<StreamKind> kind = StreamManifests::kindOf(text);
    if (!kind) {
        fail(QStringLiteral("not a stream manifest"));
        return;
    }
    // Copied, because m_manifest is replaced by the parsed result below.
    const QUrl url = m_manifest.url;
    if (*kind == StreamKind::Dash) {
        const DashManifest dash = DashManifest::parse(text, url);
        if (!dash.ok()) {
            fail(dash.error());
            return;
        }
        m_manifest = dash.manifest();
        const StreamChoice::Pair best = StreamChoice::bestPair(m_manifest);
        // A DASH pair is fetched as two representations, so the first segment and initialization
        // section of each chosen one are related; an index of -1 means that side is absent.
        for (const qsizetype i : {best.video, best.audio}) {
            if (i >= 0) {
                relateSegments(dash.segments(i).segments);
            }
        }
        // Video is preferred, and audio stands in only when there is no video. Encryption is not
        // checked on this path: succeed() fails the probe when the offer has no qualities.
        m_variant = best.video >= 0 ? best.video : best.audio;
        // DASH states a bandwidth for every representation: nothing more to ask.
        m_variant < 0 ? fail(QStringLiteral("no variant that can be fetched")) : succeed();
        return;
    }
    ManifestResult hls = HlsPlaylist::parse(text, url);
    if (!hls.ok()) {
        fail(hls.error);
        return;
    }
    m_manifest = std::move(hls.manifest);
    const StreamChoice::Pair best = StreamChoice::bestPair(m_manifest);
    m_variant = best.video >= 0 ? best.video : best.audio;
    if (m_variant < 0) {
        fail(QStringLiteral("no variant that can be fetched"));
        return;
    }
    // A media playlist read directly already holds its segments and length, so there is no variant
    // read.
    if (!m_manifest.masterPlaylist) {
        if (m_manifest.drm) {
            fail(StreamManifests::encryptedText());
            return;
        }
        relateSegments(m_manifest.segments);
        estimateOrFinish();
        return;
    }
    // The player fetches one variant playlist or another as the bandwidth allows: all of them
    // belong to this stream.
    for (const StreamVariant &variant : std::as_const(m_manifest.variants)) {
        m_related << variant.url.toString(QUrl::FullyEncoded);
    }
    read(Step::Variant, m_manifest.variants[m_variant].url.toString(QUrl::FullyEncoded));
}

void StreamProbe::variantRead(const QByteArray &text) {
    // Parsed against the variant's own URL rather than the master's.
    ManifestResult media = HlsPlaylist::parse(text, m_manifest.variants[m_variant].url);
    if (!media.ok()) {
        fail(media.error);
        return;
    }
    // A master that points to another master is not followed further.
    if (media.manifest.masterPlaylist) {
        fail(QStringLiteral("a variant playlist that is no media playlist"));
        return;
    }
    if (media.manifest.drm) {
        fail(StreamManifests::encryptedText());
        return;
    }
    // What the master leaves unsaid: the best variant's length and whether it ends.
    m_manifest.live = media.manifest.live;
    m_manifest.durationSeconds = media.manifest.durationSeconds;
    m_manifest.segments = std::move(media.manifest.segments);
    relateSegments(m_manifest.segments);
    estimateOrFinish();
}

// Sizing is skipped when any bit rate is stated. It is also skipped for live streams, whose size
// label reads Live, and when there is no segment to size.
void StreamProbe::estimateOrFinish() {
    const StreamVariant &variant = m_manifest.variants[m_variant];
    if (m_manifest.live || variant.bandwidth > 0 || variant.averageBandwidth > 0 ||
        m_manifest.segments.isEmpty()) {
        succeed();
        return;
    }
    const StreamSegment &first = m_manifest.segments.first();
    // The first segment's duration is the time its byte count covers; with 0 seconds segmentSized
    // makes no estimate.
    m_sizedSeconds = first.durationSeconds;
    // A byte range states the length without a read. It is clamped because the length is unsigned
    // 64-bit while the size is a qint64.
    if (first.range) {
        segmentSized(static_cast<qint64>(std::min<std::uint64_t>(first.range->length, INT64_MAX)));
        return;
    }
    read(Step::SegmentSize, first.url.toString(QUrl::FullyEncoded));
}

void StreamProbe::segmentSized(qint64 bytes) {
    if (bytes > 0 && m_sizedSeconds > 0) {
        // For example, 1,500,000 bytes over 6 s give 1,500,000 × 8 / 6 = 2,000,000 bit/s. This is
        // stored as the average bandwidth of the variant to offer only, and the label and estimate
        // then read it as 2.00 Mbit/s.
        const double bitsPerSecond = static_cast<double>(bytes) * 8 / m_sizedSeconds;
        if (bitsPerSecond < 1e12) { // beyond that the playlist is broken, not the estimate wanted
            m_manifest.variants[m_variant].averageBandwidth = static_cast<std::int64_t>(bitsPerSecond);
        }
    }
    succeed();
}

void StreamProbe::relateSegments(const QList<StreamSegment> &segments) {
    if (segments.isEmpty()) {
        return;
    }
    // Only the first segment and its initialization section are noted; StreamWatch derives the
    // stream's folders from them.
    m_related << segments.first().url.toString(QUrl::FullyEncoded);
    if (segments.first().init) {
        m_related << segments.first().init->url.toString(QUrl::FullyEncoded);
    }
}

void StreamProbe::succeed() {
    // Once finished() has been emitted, late reports end here.
    if (m_done) {
        return;
    }
    Result result;
    result.stream = StreamOffer::offerOf(m_manifest);
    // offerOf lists no quality when every variant is encrypted, so an empty list is reported as
    // encryption.
    if (result.stream.qualities.isEmpty()) {
        fail(StreamManifests::encryptedText());
        return;
    }
    result.related = m_related;
    m_done = true;
    emit finished(result);
}

void StreamProbe::fail(const QString &error) {
    if (m_done) {
        return;
    }
    m_done = true;
    Result result;
    result.stream.manifest = m_manifest.url;
    // A failed result keeps only the manifest URL. An empty error, as a reader may give, gets a
    // general text so that ok() stays false.
    result.error = error.isEmpty() ? QStringLiteral("the manifest could not be read") : error;
    emit finished(result);
}
