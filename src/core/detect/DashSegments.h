#pragma once

#include "core/detect/StreamManifest.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

// One S element of a SegmentTimeline: a run of segments of one duration.
struct DashTimelineEntry {
    std::optional<std::uint64_t> t; // start in timescale units; none: where the previous run ended
    std::uint64_t d = 0;            // each segment's duration in timescale units
    std::int64_t r = 0;             // repeats after the first; -1: up to the next run or the end
};

// One SegmentURL of a SegmentList.
struct DashSegmentUrl {
    QString media; // empty: the BaseURL itself
    std::optional<ByteRange> range;
};

// How one representation's segments are addressed in one period, with what it inherits from its
// AdaptationSet and Period already folded in. A compact stand-in for a segment list that may run
// to StreamLimits::kMaxSegments entries; DashSegments::expand writes the list out.
struct DashAddressing {
    enum class Mode {
        Template, // SegmentTemplate: URLs made from media and initialization
        List,     // SegmentList: URLs listed one by one
        Whole     // SegmentBase or BaseURL alone: the representation is one resource
    };
    Mode mode = Mode::Whole;
    QUrl base;              // the representation's BaseURL, resolved through every level
    bool baseGiven = false; // some level had a BaseURL (else base is only the manifest's URL)
    QString representationId;
    std::int64_t bandwidth = 0;
    double periodStart = 0;               // seconds from the presentation's start
    std::optional<double> periodDuration; // seconds; none when open-ended (a live period)

    std::uint64_t timescale = 1; // units per second of the times below
    std::uint64_t presentationTimeOffset = 0;
    std::uint64_t startNumber = 1;
    std::uint64_t duration = 0; // every segment's, when no timeline gives them
    QList<DashTimelineEntry> timeline;

    QString media;              // Template: the media URL template
    QString initialization;     // Template: the initialization URL template (empty: none)
    QList<DashSegmentUrl> urls; // List
    // List and Whole: the Initialization element (an empty sourceURL means the BaseURL).
    bool initGiven = false;
    QString initSource;
    std::optional<ByteRange> initRange;
};

// Where a live (dynamic) presentation stands: what a client fetching now may have.
struct DashLiveClock {
    QDateTime availabilityStart;                // MPD@availabilityStartTime
    std::optional<double> timeShiftBufferDepth; // seconds behind the live edge still offered
    QDateTime now;
};

namespace DashSegments {

// The segments of one representation over its periods, in order; a period after the first
// starts with a discontinuity. An open-ended period of a live presentation runs up to live's
// edge. Fails on more than StreamLimits::kMaxSegments segments, a template that cannot be filled,
// an URI that is not http or https, a period whose end cannot be told when it is needed, or (when
// not live) no segments at all.
SegmentsResult expand(const QList<DashAddressing> &periods, const std::optional<DashLiveClock> &live);

// A URL template with $RepresentationID$, $Number$, $Bandwidth$ and $Time$ filled in, the
// numbers padded when a %0<width>d follows the name, and $$ for a "$". None, with error set,
// on another identifier or an unclosed one.
std::optional<QString> fill(const QString &pattern, const QString &representationId, std::int64_t bandwidth,
                            std::uint64_t number, std::uint64_t time, QString *error);

} // namespace DashSegments
