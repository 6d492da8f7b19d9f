#pragma once

#include "core/detect/StreamManifest.h"
#include "core/detect/StreamSpec.h"
#include "core/transfer/RequestHeaders.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>

class ManifestReader;
class UrlReader;

// Reads one stream manifest with the browser's headers and tells what it offers. An HLS master
// playlist says nothing of length, so the media playlist of its best variant is read too; a media
// playlist that states no bit rate has its first segment's size asked, which with the segment's
// duration gives the rate the estimate needs. Every body goes to one file and at most
// StreamLimits::kMaxManifestBytes of it is taken. Reports exactly one finished() unless deleted
// first, which cancels the read under way.
class StreamProbe : public QObject {
    Q_OBJECT
public:
    struct Result {
        StreamSpec stream;   // with its qualities, the best chosen
        QStringList related; // other URLs the stream is fetched through: variant playlists, segments
        QString error;       // why it is no stream to offer; empty when it is one
        bool ok() const { return error.isEmpty(); }
    };

    // bodyFile: where the bodies go, overwritten by each read and removed with the probe.
    StreamProbe(UrlReader &reader, const QString &bodyFile, QObject *parent = nullptr);
    ~StreamProbe() override;

    void start(const QString &url, const RequestHeaders &headers);

signals:
    void finished(const StreamProbe::Result &result);

private:
    enum class Step { Manifest, Variant, SegmentSize };

    void read(Step step, const QString &url);
    void manifestRead(const QByteArray &text);
    void variantRead(const QByteArray &text);
    // Asks the first segment's size when the variant to offer states no bit rate; else finishes.
    void estimateOrFinish();
    void segmentSized(qint64 bytes);
    void succeed();
    void fail(const QString &error);
    // Notes a variant playlist's first segment and initialization section as fetched with it.
    void relateSegments(const QList<StreamSegment> &segments);

    UrlReader &m_reader;
    ManifestReader *m_manifests; // the manifest and the variant playlist
    RequestHeaders m_headers;
    std::uint64_t m_sizeRead = 0; // the read of a segment's size under way, 0 when none
    Step m_step = Step::Manifest;
    bool m_done = false;
    StreamManifest m_manifest;
    qsizetype m_variant = -1; // the variant whose length stands for the stream's
    double m_sizedSeconds = 0;
    QStringList m_related;
};
