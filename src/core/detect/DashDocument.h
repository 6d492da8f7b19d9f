#pragma once

#include "core/detect/DashSegments.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// What an MPD's XML says, element by element, before anything is inherited or resolved: the parts
// of the MPD, Period, AdaptationSet and Representation elements that the download needs.
namespace DashDocument {

// Initialization: sourceURL (empty: the BaseURL) and range.
struct Initialization {
    QString sourceUrl;
    std::optional<ByteRange> range;
};

// One SegmentBase, SegmentList or SegmentTemplate element. An attribute is set only when written,
// so that the element can take the rest from the same kind of element a level up.
struct SegmentInfo {
    std::optional<std::uint64_t> timescale;
    std::optional<std::uint64_t> presentationTimeOffset;
    std::optional<std::uint64_t> duration;
    std::optional<std::uint64_t> startNumber;
    std::optional<QList<DashTimelineEntry>> timeline;
    std::optional<QString> media;          // SegmentTemplate
    std::optional<QString> initialization; // SegmentTemplate
    std::optional<Initialization> initElement;
    std::optional<QList<DashSegmentUrl>> urls; // SegmentList

    // Fills what this element leaves out from above, the same kind of element one level up.
    void inherit(const SegmentInfo &above);
};

// The addressing elements of one level.
struct Addressing {
    std::optional<SegmentInfo> segmentTemplate;
    std::optional<SegmentInfo> segmentList;
    std::optional<SegmentInfo> segmentBase;
};

// Attributes an AdaptationSet passes to its representations.
struct MediaAttributes {
    QString mimeType;
    QString contentType;
    QString codecs;
    int width = 0;
    int height = 0;
};

struct Representation {
    QString id;
    std::int64_t bandwidth = 0;
    MediaAttributes media;
    std::optional<QString> baseUrl;
    Addressing addressing;
    bool contentProtection = false;
};

struct AdaptationSet {
    MediaAttributes media;
    std::optional<QString> baseUrl;
    Addressing addressing;
    bool contentProtection = false;
    QList<Representation> representations;
};

struct Period {
    std::optional<double> start;
    std::optional<double> duration;
    std::optional<QString> baseUrl;
    Addressing addressing;
    QList<AdaptationSet> adaptationSets;
};

struct Mpd {
    bool dynamic = false;
    std::optional<double> mediaPresentationDuration;
    QDateTime availabilityStart;
    std::optional<double> timeShiftBufferDepth;
    std::optional<QString> baseUrl;
    QList<Period> periods;
};

// Reads an MPD's XML; none, with error set, when it is not an MPD, is not well-formed XML, or has
// an attribute that cannot be read. Elements and attributes not named above are skipped.
// maxContainers bounds the Period, AdaptationSet and Representation elements kept, maxListed the
// S and SegmentURL elements.
std::optional<Mpd> read(QByteArrayView text, qsizetype maxContainers, qsizetype maxListed, QString *error);

// An xs:duration in seconds; see DashManifest::durationOf.
std::optional<double> durationOf(QStringView text);

} // namespace DashDocument
