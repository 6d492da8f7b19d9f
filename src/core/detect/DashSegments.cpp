/*
 * Expands one representation's per-period DashAddressing into a flat list of StreamSegment
 * entries, each carrying a URL, an optional byte range, a duration, a sequence number and an
 * optional initialization section. expand drives one Expansion through the periods in order.
 * Expansion::period picks timeline-template, duration-template, SegmentList or whole-resource
 * expansion, and each path ends in add, which enforces kMaxSegments and marks period boundaries as
 * discontinuities. An error is kept in m_error, stops the walk, and makes result return only that
 * message. fill substitutes the dollar-delimited identifiers of a media or initialization
 * template.
 */
#include "core/detect/DashSegments.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace DashSegments {

namespace {

// Upper limit for the width in a %0<width>d format.
constexpr int kMaxPadding = 32; // a wider %0<width>d only makes hostile URLs long

// A count or index from a non-negative double, saturated: the loops that use it stop at
// StreamLimits::kMaxSegments long before.
std::uint64_t saturated(double value) {
    // The negated comparison also sends NaN to 0, along with zero and negative values.
    if (!(value > 0)) {
        return 0;
    }
    // 1.8e19 lies just below 2^64 - 1, so the cast stays within uint64 range.
    return value >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(value);
}

// Writes out one representation's segments, period by period.
class Expansion {
public:
    // m_live is kept as a reference, so the clock passed in must outlive the Expansion; expand's
    // own parameter does.
    explicit Expansion(const std::optional<DashLiveClock> &live) : m_live(live) {}

    bool period(const DashAddressing &a) {
        // Remembers where this period's segments begin, so that add can flag the first of them.
        m_periodStartsAt = m_segments.size();
        switch (a.mode) {
        case DashAddressing::Mode::Template:
            // A SegmentTimeline, when present, takes precedence over @duration.
            return a.timeline.isEmpty() ? templateByDuration(a) : templateByTimeline(a);
        case DashAddressing::Mode::List:
            return list(a);
        case DashAddressing::Mode::Whole:
            return whole(a);
        }
        return false;
    }

    SegmentsResult result() {
        if (!m_error.isEmpty()) {
            return {{}, m_error};
        }
        return {std::move(m_segments), QString()};
    }

private:
    bool fail(const DashAddressing &a, const QString &why) {
        m_error = QStringLiteral("DASH representation \"%1\": %2").arg(a.representationId, why);
        return false;
    }

    // The period's length in seconds: its duration, or for a live period the time up to the
    // live edge; none when neither is known.
    std::optional<double> periodEnd(const DashAddressing &a) const {
        if (a.periodDuration) {
            return a.periodDuration;
        }
        // Live time up to the edge: the seconds from availabilityStart to now, minus the period's
        // start, never below 0. At 300 s after availabilityStart, a period starting at 60 has 240
        // s.
        if (m_live && m_live->availabilityStart.isValid() && m_live->now.isValid()) {
            const double sinceStart =
                static_cast<double>(m_live->availabilityStart.msecsTo(m_live->now)) / 1000;
            return std::max(0.0, sinceStart - a.periodStart);
        }
        return std::nullopt;
    }

    std::optional<InitSection> initOf(const DashAddressing &a) {
        InitSection init;
        // A template's initialization pattern is filled with startNumber and time 0, and carries
        // no byte range. An Initialization element instead names its sourceURL, or the BaseURL
        // when that is empty, together with its range.
        if (a.mode == DashAddressing::Mode::Template && !a.initialization.isEmpty()) {
            const std::optional<QString> reference =
                fill(a.initialization, a.representationId, a.bandwidth, a.startNumber, 0, &m_error);
            if (!reference) {
                fail(a, m_error);
                return std::nullopt;
            }
            init.url = fetchable(a, *reference, QStringLiteral("initialization"));
        } else if (a.initGiven) {
            init.url = fetchable(a, a.initSource.isEmpty() ? a.base.toString() : a.initSource,
                                 QStringLiteral("initialization"));
            init.range = a.initRange;
        } else {
            return std::nullopt;
        }
        return init;
    }

    QUrl fetchable(const DashAddressing &a, const QString &reference, const QString &what) {
        QString why;
        // On refusal resolveFetchable returns an empty URL and says why; the empty URL then makes
        // add return false without adding a segment.
        const QUrl url = StreamManifests::resolveFetchable(a.base, reference, what, &why);
        if (url.isEmpty()) {
            fail(a, why);
        }
        return url;
    }

    bool add(const DashAddressing &a, const QUrl &url, double seconds, std::uint64_t number,
             const std::optional<InitSection> &init, std::optional<ByteRange> range = std::nullopt) {
        if (url.isEmpty()) {
            return false; // fetchable() has said why
        }
        // Checked before appending, so the total across all periods never passes kMaxSegments.
        if (m_segments.size() >= StreamLimits::kMaxSegments) {
            return fail(a, QStringLiteral("more than %1 segments; the stream is not downloaded.")
                               .arg(StreamLimits::kMaxSegments));
        }
        StreamSegment segment;
        segment.url = url;
        segment.range = range;
        segment.durationSeconds = seconds;
        segment.init = init;
        segment.sequence = number;
        // Only the first segment of a period that follows segments already written is flagged; the
        // very first segment never is.
        segment.discontinuity = m_segments.size() == m_periodStartsAt && m_periodStartsAt > 0;
        m_segments.append(std::move(segment));
        return true;
    }

    bool addFromTemplate(const DashAddressing &a, std::uint64_t number, std::uint64_t time, double seconds,
                         const std::optional<InitSection> &init) {
        const std::optional<QString> reference =
            fill(a.media, a.representationId, a.bandwidth, number, time, &m_error);
        if (!reference) {
            return fail(a, m_error);
        }
        return add(a, fetchable(a, *reference, QStringLiteral("segment")), seconds, number, init);
    }

    bool templateByTimeline(const DashAddressing &a) {
        const std::optional<InitSection> init = initOf(a);
        if (!m_error.isEmpty()) {
            return false;
        }
        const std::optional<double> end = periodEnd(a);
        const auto scale = static_cast<double>(a.timescale);
        const auto offset = static_cast<double>(a.presentationTimeOffset);
        // A run without t continues from where the previous run ended; the first run defaults to
        // 0.
        std::uint64_t time = 0;
        std::uint64_t number = a.startNumber;
        for (qsizetype i = 0; i < a.timeline.size(); ++i) {
            const DashTimelineEntry &run = a.timeline[i];
            time = run.t.value_or(time);
            if (run.d == 0) {
                return fail(a, QStringLiteral("a SegmentTimeline entry has a duration of 0."));
            }
            std::uint64_t count = 0;
            // r = 2 gives three segments.
            if (run.r >= 0) {
                count = static_cast<std::uint64_t>(run.r) + 1;
            } else if (run.r == -1) {
                // Up to the next run's start, else up to the period's end. A run that the period
                // cuts short still counts its last segment; at a live edge only the segments
                // already complete are there.
                double until = 0;
                bool wholeOnly = false;
                if (i + 1 < a.timeline.size() && a.timeline[i + 1].t) {
                    // Both ends are in timescale units. The period's end in seconds is converted
                    // as offset plus end times timescale.
                    until = static_cast<double>(*a.timeline[i + 1].t);
                } else if (end) {
                    until = offset + *end * scale;
                    wholeOnly = !a.periodDuration;
                } else {
                    return fail(a, QStringLiteral("a SegmentTimeline entry repeats up to the period's end "
                                                  "(r=\"-1\"), but the period has no end."));
                }
                // With timescale 1000, offset 0, a 10 s period, time 0 and d 4000, runs is 2.5:
                // ceil gives 3 for a finished period, floor gives 2 at a live edge. The 1e-9 stops
                // a float error just above a whole number from adding a segment.
                const double runs = (until - static_cast<double>(time)) / static_cast<double>(run.d);
                count = saturated(wholeOnly ? std::floor(runs) : std::ceil(runs - 1e-9));
            } else {
                return fail(a, QStringLiteral("a SegmentTimeline entry has a negative repeat count."));
            }
            for (std::uint64_t k = 0; k < count; ++k) {
                // The offset is removed so the test is in period seconds. In the example above,
                // the third segment starts at 8 s and is kept; a fourth, at 12 s, would end the
                // period here.
                if (a.periodDuration && (static_cast<double>(time) - offset) / scale >= *a.periodDuration) {
                    return true; // the timeline runs past the period: the rest is not played
                }
                if (!addFromTemplate(a, number, time, static_cast<double>(run.d) / scale, init)) {
                    return false;
                }
                // The compiler builtins return true on overflow instead of wrapping around.
                if (__builtin_add_overflow(time, run.d, &time) ||
                    __builtin_add_overflow(number, 1u, &number)) {
                    return fail(a, QStringLiteral("segment times or numbers pass 2^64 - 1."));
                }
            }
        }
        return true;
    }

    bool templateByDuration(const DashAddressing &a) {
        // 0 is foldAddressing's default when no @duration was written at any level.
        if (a.duration == 0) {
            return fail(a,
                        QStringLiteral("the SegmentTemplate has neither a duration nor a SegmentTimeline."));
        }
        const std::optional<InitSection> init = initOf(a);
        if (!m_error.isEmpty()) {
            return false;
        }
        // A duration of 180000 at timescale 90000 gives 2 s segments.
        const double seconds = static_cast<double>(a.duration) / static_cast<double>(a.timescale);
        const std::optional<double> end = periodEnd(a);
        if (!end) {
            return fail(
                a, QStringLiteral("cannot tell how many segments there are: the period has no duration."));
        }
        std::uint64_t first = 0;
        std::uint64_t count = 0;
        if (a.periodDuration) {
            // A last segment that the period cuts short still counts; a rounding error does not.
            count = saturated(std::ceil(*end / seconds - 1e-9));
        } else {
            // Live: the segments complete at the edge, within the time-shift window behind it.
            count = saturated(std::floor(*end / seconds));
            if (m_live && m_live->timeShiftBufferDepth) {
                first = saturated(std::floor((*end - *m_live->timeShiftBufferDepth) / seconds));
            }
        }
        for (std::uint64_t k = first; k < count; ++k) {
            std::uint64_t number = 0;
            std::uint64_t time = 0;
            // Number is startNumber plus k, and time is k times duration plus the offset, both in
            // timescale units.
            if (__builtin_add_overflow(a.startNumber, k, &number) ||
                __builtin_mul_overflow(k, a.duration, &time) ||
                __builtin_add_overflow(time, a.presentationTimeOffset, &time)) {
                return fail(a, QStringLiteral("segment times or numbers pass 2^64 - 1."));
            }
            // Only the last segment is shortened: in the 9 s example, k = 4 leaves 1 s.
            const double left = *end - static_cast<double>(k) * seconds;
            if (!addFromTemplate(a, number, time, std::min(seconds, left), init)) {
                return false;
            }
        }
        return true;
    }

    // The durations a SegmentList's timeline gives its first n segments.
    QList<double> timelineDurations(const DashAddressing &a, qsizetype n) const {
        // Each run contributes r + 1 durations, or when r is negative enough to reach n, with n as
        // the overall cap. r = 1, d = 2000 at timescale 1000 gives 2 s and 2 s.
        QList<double> seconds;
        const auto scale = static_cast<double>(a.timescale);
        for (const DashTimelineEntry &run : a.timeline) {
            const qsizetype repeats =
                run.r < 0 ? n : static_cast<qsizetype>(std::min<std::int64_t>(run.r, n));
            for (qsizetype k = 0; k <= repeats && seconds.size() < n; ++k) {
                seconds.append(static_cast<double>(run.d) / scale);
            }
        }
        return seconds;
    }

    bool list(const DashAddressing &a) {
        const std::optional<InitSection> init = initOf(a);
        if (!m_error.isEmpty()) {
            return false;
        }
        const qsizetype n = a.urls.size();
        const QList<double> fromTimeline = timelineDurations(a, n);
        double each = 0;
        // Fallback length for segments past the timeline: @duration, else the period split evenly,
        // else 0.
        if (a.duration > 0) {
            each = static_cast<double>(a.duration) / static_cast<double>(a.timescale);
        } else if (a.periodDuration && n > 0) {
            each = *a.periodDuration / static_cast<double>(n);
        }
        for (qsizetype i = 0; i < n; ++i) {
            const DashSegmentUrl &entry = a.urls[i];
            double seconds = i < fromTimeline.size() ? fromTimeline[i] : each;
            // The period's remaining time, clamped between 0 and each. A 9 s period with 2 s
            // segments gives 1 s for i = 4 and 0 for i = 5.
            if (i >= fromTimeline.size() && a.periodDuration) {
                // Packagers list a last short segment with the same @duration as the others.
                seconds = std::clamp(*a.periodDuration - static_cast<double>(i) * each, 0.0, each);
            }
            std::uint64_t number = 0;
            if (__builtin_add_overflow(a.startNumber, static_cast<std::uint64_t>(i), &number)) {
                return fail(a, QStringLiteral("segment numbers pass 2^64 - 1."));
            }
            // A SegmentURL without media refers to the BaseURL itself, usually together with its
            // range.
            const QUrl url = fetchable(a, entry.media.isEmpty() ? a.base.toString() : entry.media,
                                       QStringLiteral("segment"));
            if (!add(a, url, seconds, number, init, entry.range)) {
                return false;
            }
        }
        return true;
    }

    // The representation as one resource. Its initialization data and index lie inside it, so
    // no range of it is read on its own.
    bool whole(const DashAddressing &a) {
        // Without a BaseURL written at any level, base is only the MPD's own URL.
        if (!a.baseGiven) {
            return fail(a, QStringLiteral("it names neither segments nor a BaseURL."));
        }
        const QUrl url = fetchable(a, a.base.toString(), QStringLiteral("BaseURL"));
        // A single segment lasting the whole period, or 0 when the period has no known length,
        // with no initialization section.
        return add(a, url, a.periodDuration.value_or(0), a.startNumber, std::nullopt);
    }

    const std::optional<DashLiveClock> &m_live;
    QList<StreamSegment> m_segments;
    // Index in m_segments of the current period's first segment.
    qsizetype m_periodStartsAt = 0;
    QString m_error;
};

} // namespace

// Periods are expanded in order, and the first one that fails stops the walk.
SegmentsResult expand(const QList<DashAddressing> &periods, const std::optional<DashLiveClock> &live) {
    Expansion expansion(live);
    for (const DashAddressing &period : periods) {
        if (!expansion.period(period)) {
            break;
        }
    }
    SegmentsResult result = expansion.result();
    // A live presentation may have nothing complete yet; a finished one without segments is broken.
    if (result.ok() && result.segments.isEmpty() && !live && !periods.isEmpty()) {
        result.error = QStringLiteral("DASH representation \"%1\": it has no segments.")
                           .arg(periods.first().representationId);
    }
    return result;
}

// Example: "seg-$Number%05d$.m4s" with number 42 gives "seg-00042.m4s", and "$$" gives a single
// "$". An identifier without a format gets width 1, which adds no padding.
std::optional<QString> fill(const QString &pattern, const QString &representationId, std::int64_t bandwidth,
                            std::uint64_t number, std::uint64_t time, QString *error) {
    QString out;
    qsizetype at = 0;
    while (at < pattern.size()) {
        const qsizetype open = pattern.indexOf(QLatin1Char('$'), at);
        if (open < 0) {
            out += QStringView(pattern).sliced(at);
            break;
        }
        out += QStringView(pattern).sliced(at, open - at);
        const qsizetype close = pattern.indexOf(QLatin1Char('$'), open + 1);
        if (close < 0) {
            *error = QStringLiteral("the template \"%1\" has an unclosed $.").arg(pattern.left(200));
            return std::nullopt;
        }
        at = close + 1;
        const QStringView identifier = QStringView(pattern).sliced(open + 1, close - open - 1);
        if (identifier.isEmpty()) {
            out += QLatin1Char('$');
            continue;
        }
        const qsizetype percent = identifier.indexOf(QLatin1Char('%'));
        const QStringView name = percent < 0 ? identifier : identifier.first(percent);
        int width = 1;
        if (percent >= 0) {
            // %0<width>d, or %d for no padding.
            const QStringView format = identifier.sliced(percent);
            // "%05d" is the shortest padded form: "%0", at least one digit, then "d". The digits
            // are read from between the "%0" and the "d".
            const bool padded = format.size() >= 4 && format.startsWith(QLatin1String("%0"));
            const std::optional<std::uint64_t> digits =
                padded ? StreamManifests::decimalInteger(format.sliced(2, format.size() - 3)) : std::nullopt;
            // Accepted are exactly "%d" and "%0<n>d" with n up to kMaxPadding; "%5d" is rejected.
            if (!format.endsWith(QLatin1Char('d')) || (format != QLatin1String("%d") && !digits) ||
                (digits && *digits > kMaxPadding)) {
                *error = QStringLiteral("the template \"%1\" has an unknown format %2.")
                             .arg(pattern.left(200), format.toString());
                return std::nullopt;
            }
            width = digits ? static_cast<int>(*digits) : 1;
        }
        // RepresentationID takes no format; with one, it falls through to the unknown-identifier
        // error.
        if (name == QLatin1String("RepresentationID") && percent < 0) {
            out += representationId;
        } else if (name == QLatin1String("Number")) {
            // rightJustified only pads and never cuts, so a number wider than the width is written
            // in full.
            out += QString::number(number).rightJustified(width, QLatin1Char('0'));
        } else if (name == QLatin1String("Bandwidth")) {
            out += QString::number(bandwidth).rightJustified(width, QLatin1Char('0'));
        } else if (name == QLatin1String("Time")) {
            out += QString::number(time).rightJustified(width, QLatin1Char('0'));
        } else {
            *error = QStringLiteral("the template \"%1\" names $%2$, which is not known.")
                         .arg(pattern.left(200), identifier.left(64).toString());
            return std::nullopt;
        }
    }
    return out;
}

} // namespace DashSegments
