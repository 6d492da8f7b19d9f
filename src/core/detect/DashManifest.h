#pragma once

#include "core/detect/DashSegments.h"
#include "core/detect/StreamManifest.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <cstdint>
#include <optional>

// A DASH media presentation description (MPD): its representations as the manifest's variants,
// and one representation's segments on request. The segments are written out only then, since a
// few attributes of a template can stand for StreamLimits::kMaxSegments of them.
class DashManifest {
public:
    // The most Period, AdaptationSet and Representation elements read over the whole document. A
    // long presentation with ad breaks has a few hundred; the bound keeps a hostile document's
    // bookkeeping small.
    static constexpr qsizetype kMaxContainers = 10000;
    // The most SegmentTimeline runs (S) and SegmentURL elements read over the whole document.
    static constexpr qsizetype kMaxListedSegments = 5 * StreamLimits::kMaxSegments;

    // Parses an MPD read from url; relative BaseURLs and templates resolve against url. The
    // variants are the video and audio representations of the first period that has any (an
    // audio representation is MediaKind::Audio); ContentProtection marks a variant and the
    // manifest drm. A dynamic MPD is live. Fails on a text that is not an MPD, on XML errors,
    // and on attributes that cannot be read.
    static DashManifest parse(QByteArrayView text, const QUrl &url);

    bool ok() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }
    const StreamManifest &manifest() const { return m_manifest; }

    // The segments of manifest().variants[variant] over every period: in a later period, the
    // representation with the same id, else the one of the same kind closest in bandwidth. For a
    // live presentation, those available at now. See DashSegments::expand for the failures.
    SegmentsResult segments(qsizetype variant, const QDateTime &now = QDateTime::currentDateTimeUtc()) const;

    // An xs:duration ("PT1H2M3.5S", "P1DT2H") in seconds; none when it cannot be read, is
    // negative or passes StreamLimits::kMaxSeconds. A year counts 365 days and a month 30: MPDs
    // state media times in days, hours, minutes and seconds.
    static std::optional<double> durationOf(QStringView text);

private:
    // A video or audio representation of one period, with what it inherits folded in.
    struct Representation {
        QString id;
        MediaKind kind = MediaKind::Video;
        std::int64_t bandwidth = 0;
        DashAddressing addressing;
    };

    static DashManifest failed(const QString &error);

    StreamManifest m_manifest;
    QString m_error;
    // The video and audio representations of each period from the first that has any; the
    // variants are the first period's.
    QList<QList<Representation>> m_periods;
    QDateTime m_availabilityStart;
    std::optional<double> m_timeShiftBufferDepth;
};
