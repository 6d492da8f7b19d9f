#include "core/detect/StreamProbe.h"

#include "core/detect/DashManifest.h"
#include "core/detect/HlsPlaylist.h"
#include "core/detect/StreamChoice.h"
#include "core/detect/StreamOffer.h"
#include "core/transfer/UrlReader.h"

#include <QFile>
#include <QMetaObject>

#include <algorithm>
#include <cstdint>

namespace {

constexpr char kReadName[] = "StreamProbe";

} // namespace

StreamProbe::StreamProbe(UrlReader &reader, const QString &bodyFile, QObject *parent)
    : QObject(parent), m_reader(reader), m_bodyFile(bodyFile) {
    connect(&m_reader, &UrlReader::progress, this,
            [this](std::uint64_t id, const QString &, qint64 bytesRead, qint64 total) {
                readProgress(id, bytesRead, total);
            });
    connect(&m_reader, &UrlReader::finished, this,
            [this](std::uint64_t id, const QString &, qint64 bytesRead, qint64, const QString &error) {
                readFinished(id, bytesRead, error);
            });
}

StreamProbe::~StreamProbe() {
    if (m_read != 0) {
        m_reader.cancelRead(m_read);
    }
    // A manifest may run to megabytes; none is kept once judged.
    QFile::remove(m_bodyFile);
}

void StreamProbe::start(const QString &url, const RequestHeaders &headers) {
    m_headers = headers;
    m_manifest.url = QUrl(url);
    read(Step::Manifest, url);
}

void StreamProbe::read(Step step, const QString &url) {
    m_step = step;
    QString error;
    m_read = m_reader.start(QLatin1String(kReadName), url, m_bodyFile, &error, m_headers);
    if (m_read == 0) {
        // Told from the event loop, so a caller that starts a probe always hears of it after start().
        QMetaObject::invokeMethod(
            this, [this, error] { fail(error); }, Qt::QueuedConnection);
    }
}

void StreamProbe::readProgress(std::uint64_t id, qint64 bytesRead, qint64 total) {
    if (id != m_read || id == 0) {
        return;
    }
    if (m_step == Step::SegmentSize && total > 0) {
        // The size is all that is wanted of a segment.
        m_reader.cancelRead(m_read);
        m_read = 0;
        segmentSized(total);
        return;
    }
    if (bytesRead > StreamLimits::kMaxManifestBytes || total > StreamLimits::kMaxManifestBytes) {
        m_reader.cancelRead(m_read);
        m_read = 0;
        if (m_step == Step::SegmentSize) {
            segmentSized(0);
        } else {
            fail(QStringLiteral("the manifest is larger than any real one"));
        }
    }
}

void StreamProbe::readFinished(std::uint64_t id, qint64 bytesRead, const QString &error) {
    if (id != m_read || id == 0) {
        return;
    }
    m_read = 0;
    if (m_step == Step::SegmentSize) {
        segmentSized(error.isEmpty() ? bytesRead : 0);
        return;
    }
    if (!error.isEmpty()) {
        fail(error);
        return;
    }
    QFile body(m_bodyFile);
    if (!body.open(QIODevice::ReadOnly)) {
        fail(body.errorString());
        return;
    }
    const QByteArray text = body.read(StreamLimits::kMaxManifestBytes + 1);
    if (text.size() > StreamLimits::kMaxManifestBytes) {
        fail(QStringLiteral("the manifest is larger than any real one"));
    } else if (m_step == Step::Manifest) {
        manifestRead(text);
    } else {
        variantRead(text);
    }
}

void StreamProbe::manifestRead(const QByteArray &text) {
    const std::optional<StreamKind> kind = StreamManifests::kindOf(text);
    if (!kind) {
        fail(QStringLiteral("not a stream manifest"));
        return;
    }
    const QUrl url = m_manifest.url;
    if (*kind == StreamKind::Dash) {
        const DashManifest dash = DashManifest::parse(text, url);
        if (!dash.ok()) {
            fail(dash.error());
            return;
        }
        m_manifest = dash.manifest();
        const StreamChoice::Pair best = StreamChoice::bestPair(m_manifest);
        for (const qsizetype i : {best.video, best.audio}) {
            if (i >= 0) {
                relateSegments(dash.segments(i).segments);
            }
        }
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
    if (!m_manifest.masterPlaylist) {
        if (m_manifest.drm) {
            fail(QStringLiteral("the stream is encrypted with a method this program cannot open"));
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
    ManifestResult media = HlsPlaylist::parse(text, m_manifest.variants[m_variant].url);
    if (!media.ok()) {
        fail(media.error);
        return;
    }
    if (media.manifest.masterPlaylist) {
        fail(QStringLiteral("a variant playlist that is no media playlist"));
        return;
    }
    if (media.manifest.drm) {
        fail(QStringLiteral("the stream is encrypted with a method this program cannot open"));
        return;
    }
    // What the master leaves unsaid: the best variant's length and whether it ends.
    m_manifest.live = media.manifest.live;
    m_manifest.durationSeconds = media.manifest.durationSeconds;
    m_manifest.segments = std::move(media.manifest.segments);
    relateSegments(m_manifest.segments);
    estimateOrFinish();
}

void StreamProbe::estimateOrFinish() {
    const StreamVariant &variant = m_manifest.variants[m_variant];
    if (m_manifest.live || variant.bandwidth > 0 || variant.averageBandwidth > 0 ||
        m_manifest.segments.isEmpty()) {
        succeed();
        return;
    }
    const StreamSegment &first = m_manifest.segments.first();
    m_sizedSeconds = first.durationSeconds;
    if (first.range) {
        segmentSized(static_cast<qint64>(std::min<std::uint64_t>(first.range->length, INT64_MAX)));
        return;
    }
    read(Step::SegmentSize, first.url.toString(QUrl::FullyEncoded));
}

void StreamProbe::segmentSized(qint64 bytes) {
    if (bytes > 0 && m_sizedSeconds > 0) {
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
    m_related << segments.first().url.toString(QUrl::FullyEncoded);
    if (segments.first().init) {
        m_related << segments.first().init->url.toString(QUrl::FullyEncoded);
    }
}

void StreamProbe::succeed() {
    if (m_done) {
        return;
    }
    Result result;
    result.stream = StreamOffer::offerOf(m_manifest);
    if (result.stream.qualities.isEmpty()) {
        fail(QStringLiteral("the stream is encrypted with a method this program cannot open"));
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
    result.error = error.isEmpty() ? QStringLiteral("the manifest could not be read") : error;
    emit finished(result);
}
