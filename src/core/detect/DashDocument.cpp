/*
 * Parses a DASH manifest from XML bytes into an Mpd tree. A streaming reader descends through MPD,
 * Period, AdaptationSet and Representation, and at each level collects the first BaseURL, the
 * segment addressing and the children. The first problem found is recorded by fail, which also
 * raises an XML error so that every nested loop ends at once; read then returns no value along
 * with the message. Two counters bound the work across the whole document: one for container
 * elements, one for SegmentURL and S entries. SegmentInfo::inherit lets a lower level fill its
 * unset fields from the level above.
 */
#include "core/detect/DashDocument.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <limits>

namespace DashDocument {

void SegmentInfo::inherit(const SegmentInfo &above) {
    // A field is taken from above only where this one's field tests false, that is, was not
    // written. A value set at this level always stays.
    const auto take = [](auto &mine, const auto &theirs) {
        if (!mine) {
            mine = theirs;
        }
    };
    take(timescale, above.timescale);
    take(presentationTimeOffset, above.presentationTimeOffset);
    take(duration, above.duration);
    take(startNumber, above.startNumber);
    take(timeline, above.timeline);
    take(media, above.media);
    take(initialization, above.initialization);
    take(initElement, above.initElement);
    take(urls, above.urls);
}

std::optional<double> durationOf(QStringView text) {
    text = text.trimmed();
    // Only the P form is read: Y, M and D, then after T the H, M and S units. No sign is accepted,
    // so negative durations are refused.
    if (!text.startsWith(QLatin1Char('P'))) {
        return std::nullopt;
    }
    // Each unit once and in order: years, months, days, then after T hours, minutes, seconds.
    static constexpr char kDateUnits[] = "YMD";
    static constexpr char kTimeUnits[] = "HMS";
    // Years count as 365 days and months as 30, so P1Y2M is 31536000 + 5184000 = 36720000 seconds.
    static constexpr double kDateSeconds[] = {365.0 * 86400, 30.0 * 86400, 86400};
    static constexpr double kTimeSeconds[] = {3600, 60, 1};
    bool inTime = false;
    bool any = false;
    int next = 0; // the first unit still allowed
    double total = 0;
    qsizetype at = 1;
    while (at < text.size()) {
        if (text[at] == QLatin1Char('T')) {
            // A second T, or a T at the very end as in P1DT, makes the text invalid.
            if (inTime || at + 1 == text.size()) {
                return std::nullopt;
            }
            inTime = true;
            next = 0;
            ++at;
            continue;
        }
        const qsizetype start = at;
        int dots = 0;
        while (at < text.size() && (text[at].isDigit() || text[at] == QLatin1Char('.'))) {
            dots += text[at] == QLatin1Char('.') ? 1 : 0;
            ++at;
        }
        // Four cases are refused here: a unit with no number before it, a number with no unit
        // after it, a number with two points, and a non-ASCII unit character, which must not reach
        // the narrowing cast below.
        if (at == start || at == text.size() || dots > 1 || text[at].unicode() > 127) {
            return std::nullopt;
        }
        bool ok = false;
        const double value = text.sliced(start, at - start).toDouble(&ok);
        const char *units = inTime ? kTimeUnits : kDateUnits;
        // The search starts at next, so units must come in order. In PT1M30S, M adds 60 and moves
        // next past it, then S adds 30, for 90 in all. PT30S1M fails because M is no longer
        // allowed after S.
        const char *unit = std::find(units + next, units + 3, static_cast<char>(text[at].unicode()));
        if (!ok || unit == units + 3) {
            return std::nullopt;
        }
        const auto index = static_cast<int>(unit - units);
        total += value * (inTime ? kTimeSeconds[index] : kDateSeconds[index]);
        next = index + 1;
        any = true;
        ++at;
    }
    // A bare P yields no value. The comparison is written negated so that a NaN total would be
    // refused as well.
    if (!any || !(total <= StreamLimits::kMaxSeconds)) {
        return std::nullopt;
    }
    return total;
}

namespace {

// A width or height above 2^20 is treated as absent (0) rather than as an error.
constexpr std::uint64_t kMaxPixels = 1 << 20;

class Reader {
public:
    // fromRawData does not copy, so the text must outlive the Reader; the free read function keeps
    // both within one call.
    Reader(QByteArrayView text, qsizetype maxContainers, qsizetype maxListed)
        : m_xml(QByteArray::fromRawData(text.data(), text.size())), m_maxContainers(maxContainers),
          m_maxListed(maxListed) {}

    std::optional<Mpd> read(QString *error) {
        Mpd mpd;
        // The first start element must be the root. An empty or malformed text ends here, with
        // either the XML reader's message or a fixed one.
        if (!m_xml.readNextStartElement()) {
            *error = QStringLiteral("Not a DASH manifest: %1.")
                         .arg(m_xml.hasError() ? m_xml.errorString()
                                               : QStringLiteral("the text holds no XML element"));
            return std::nullopt;
        }
        // name() is the local name, so a namespace on the root does not matter. The echoed name is
        // cut to 64 characters.
        if (m_xml.name() != QLatin1String("MPD")) {
            *error = QStringLiteral("Not a DASH manifest: the document is <%1>, not <MPD>.")
                         .arg(m_xml.name().left(64).toString());
            return std::nullopt;
        }
        readMpd(mpd);
        // A problem raised by fail takes precedence. Otherwise the XML reader's own error is
        // reported, with its line.
        if (m_xml.hasError()) {
            *error = m_problem.isEmpty() ? QStringLiteral("The DASH manifest cannot be read: %1 (line %2).")
                                               .arg(m_xml.errorString())
                                               .arg(m_xml.lineNumber())
                                         : m_problem;
            return std::nullopt;
        }
        return mpd;
    }

private:
    // Stops reading with why, naming the line.
    void fail(const QString &why) {
        // Only the first problem is kept. raiseError makes every later readNextStartElement return
        // false, so all nested loops stop.
        if (m_problem.isEmpty()) {
            m_problem = QStringLiteral("DASH manifest, line %1: %2").arg(m_xml.lineNumber()).arg(why);
            m_xml.raiseError(m_problem);
        }
    }

    QStringView attribute(QLatin1String name) const { return m_xml.attributes().value(name); }
    bool has(QLatin1String name) const { return m_xml.attributes().hasAttribute(name); }

    // A whole-number attribute, when written.
    void readNumber(QLatin1String name, std::optional<std::uint64_t> &out) {
        if (!has(name)) {
            return;
        }
        // A value that is present but unreadable fails and leaves out empty, so the field reads as
        // unset afterwards.
        out = StreamManifests::decimalInteger(attribute(name).trimmed());
        if (!out) {
            fail(QStringLiteral("@%1 of <%2> is not a whole number.").arg(name, m_xml.name().toString()));
        }
    }

    std::int64_t clampedNumber(QLatin1String name) {
        std::optional<std::uint64_t> value;
        readNumber(name, value);
        // A missing or invalid attribute gives 0. Values above the int64 maximum are clamped to
        // it.
        return static_cast<std::int64_t>(
            std::min<std::uint64_t>(value.value_or(0), std::numeric_limits<std::int64_t>::max()));
    }

    int pixels(QLatin1String name) {
        std::optional<std::uint64_t> value;
        readNumber(name, value);
        return value && *value <= kMaxPixels ? static_cast<int>(*value) : 0;
    }

    void readSeconds(QLatin1String name, std::optional<double> &out) {
        if (!has(name)) {
            return;
        }
        out = durationOf(attribute(name));
        if (!out) {
            fail(QStringLiteral("@%1 of <%2> is not a duration (such as PT1M30S) of up to 10^9 seconds.")
                     .arg(name, m_xml.name().toString()));
        }
    }

    // "first-last", both counted from 0.
    std::optional<ByteRange> readRange(QLatin1String name) {
        if (!has(name)) {
            return std::nullopt;
        }
        const QStringView text = attribute(name).trimmed();
        const qsizetype dash = text.indexOf(QLatin1Char('-'));
        const std::optional<std::uint64_t> first =
            dash < 0 ? std::nullopt : StreamManifests::decimalInteger(text.first(dash));
        const std::optional<std::uint64_t> last =
            dash < 0 ? std::nullopt : StreamManifests::decimalInteger(text.sliced(dash + 1));
        // The last byte must not be below the first, and must not be the largest 64-bit value, so
        // last − first + 1 cannot wrap. For example, 100-199 gives offset 100 and length 100.
        if (!first || !last || *last < *first || *last == std::numeric_limits<std::uint64_t>::max()) {
            fail(QStringLiteral("@%1 is not a byte range (first-last).").arg(name));
            return std::nullopt;
        }
        return ByteRange{*first, *last - *first + 1};
    }

    std::optional<QString> readBaseUrl(const std::optional<QString> &kept) {
        // Further BaseURLs are alternatives for the same content; the first one is used.
        const QString text = m_xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        // Reading the text also moves the reader past this element, which must happen even when an
        // earlier BaseURL is kept.
        return kept ? kept : std::optional<QString>(text);
    }

    void readMediaAttributes(MediaAttributes &media) {
        media.mimeType = attribute(QLatin1String("mimeType")).toString();
        media.contentType = attribute(QLatin1String("contentType")).toString();
        media.codecs = attribute(QLatin1String("codecs")).toString();
        media.width = pixels(QLatin1String("width"));
        media.height = pixels(QLatin1String("height"));
    }

    bool count(qsizetype &counter, qsizetype limit, const QString &what) {
        // The counter rises before the check, so with a limit of 2 the third element fails.
        // Counters never reset, so each limit covers the whole document.
        if (++counter > limit) {
            fail(QStringLiteral("more than %1 %2.").arg(limit).arg(what));
            return false;
        }
        return true;
    }

    bool countContainer() {
        return count(m_containers, m_maxContainers,
                     QStringLiteral("Period, AdaptationSet and Representation elements"));
    }

    void readMpd(Mpd &mpd) {
        // Anything other than exactly "dynamic", a missing type included, leaves dynamic false.
        mpd.dynamic = attribute(QLatin1String("type")) == QLatin1String("dynamic");
        readSeconds(QLatin1String("mediaPresentationDuration"), mpd.mediaPresentationDuration);
        readSeconds(QLatin1String("timeShiftBufferDepth"), mpd.timeShiftBufferDepth);
        if (has(QLatin1String("availabilityStartTime"))) {
            mpd.availabilityStart = QDateTime::fromString(
                attribute(QLatin1String("availabilityStartTime")).toString(), Qt::ISODateWithMs);
            if (!mpd.availabilityStart.isValid()) {
                fail(QStringLiteral("@availabilityStartTime is not a date and time."));
            }
        }
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() == QLatin1String("BaseURL")) {
                mpd.baseUrl = readBaseUrl(mpd.baseUrl);
            } else if (m_xml.name() == QLatin1String("Period")) {
                // The Period is counted before it is added, so a refused one never appears in the
                // tree.
                if (!countContainer()) {
                    return;
                }
                mpd.periods.append(Period());
                readPeriod(mpd.periods.last());
            } else {
                // Unknown children are skipped whole, with all their nested content.
                m_xml.skipCurrentElement();
            }
        }
    }

    // SegmentTemplate, SegmentList or SegmentBase into addressing; false for another element.
    bool readAddressing(Addressing &addressing) {
        const QStringView name = m_xml.name();
        std::optional<SegmentInfo> *slot = name == QLatin1String("SegmentTemplate")
                                               ? &addressing.segmentTemplate
                                           : name == QLatin1String("SegmentList") ? &addressing.segmentList
                                           : name == QLatin1String("SegmentBase") ? &addressing.segmentBase
                                                                                  : nullptr;
        if (slot == nullptr) {
            return false;
        }
        *slot = SegmentInfo();
        // The slot is reset before reading, so a repeated element of the same kind replaces the
        // earlier one instead of merging with it.
        readSegmentInfo(**slot);
        return true;
    }

    void readPeriod(Period &period) {
        readSeconds(QLatin1String("start"), period.start);
        readSeconds(QLatin1String("duration"), period.duration);
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() == QLatin1String("BaseURL")) {
                period.baseUrl = readBaseUrl(period.baseUrl);
            } else if (m_xml.name() == QLatin1String("AdaptationSet")) {
                if (!countContainer()) {
                    return;
                }
                period.adaptationSets.append(AdaptationSet());
                readAdaptationSet(period.adaptationSets.last());
            } else if (!readAddressing(period.addressing)) {
                m_xml.skipCurrentElement();
            }
        }
    }

    void readAdaptationSet(AdaptationSet &set) {
        readMediaAttributes(set.media);
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() == QLatin1String("BaseURL")) {
                set.baseUrl = readBaseUrl(set.baseUrl);
            } else if (m_xml.name() == QLatin1String("ContentProtection")) {
                // Only the presence of protection is kept; its contents are skipped.
                set.contentProtection = true;
                m_xml.skipCurrentElement();
            } else if (m_xml.name() == QLatin1String("Representation")) {
                if (!countContainer()) {
                    return;
                }
                set.representations.append(Representation());
                readRepresentation(set.representations.last());
            } else if (!readAddressing(set.addressing)) {
                m_xml.skipCurrentElement();
            }
        }
    }

    void readRepresentation(Representation &representation) {
        representation.id = attribute(QLatin1String("id")).toString();
        // A missing bandwidth reads as 0.
        representation.bandwidth = clampedNumber(QLatin1String("bandwidth"));
        readMediaAttributes(representation.media);
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() == QLatin1String("BaseURL")) {
                representation.baseUrl = readBaseUrl(representation.baseUrl);
            } else if (m_xml.name() == QLatin1String("ContentProtection")) {
                representation.contentProtection = true;
                m_xml.skipCurrentElement();
            } else if (!readAddressing(representation.addressing)) {
                m_xml.skipCurrentElement();
            }
        }
    }

    void readSegmentInfo(SegmentInfo &info) {
        readNumber(QLatin1String("timescale"), info.timescale);
        // The comparison holds only when timescale was written, so an absent timescale passes and
        // an explicit 0 fails.
        if (info.timescale == std::uint64_t(0)) {
            fail(QStringLiteral("@timescale is 0."));
        }
        readNumber(QLatin1String("presentationTimeOffset"), info.presentationTimeOffset);
        readNumber(QLatin1String("duration"), info.duration);
        readNumber(QLatin1String("startNumber"), info.startNumber);
        if (has(QLatin1String("media"))) {
            info.media = attribute(QLatin1String("media")).toString();
        }
        if (has(QLatin1String("initialization"))) {
            info.initialization = attribute(QLatin1String("initialization")).toString();
        }
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() == QLatin1String("SegmentTimeline")) {
                // emplace starts a fresh list, so a second SegmentTimeline replaces the first
                // rather than adding to it.
                info.timeline.emplace();
                readTimeline(*info.timeline);
            } else if (m_xml.name() == QLatin1String("Initialization")) {
                Initialization init;
                // Attributes are read before skipCurrentElement, which moves the reader off this
                // element. A later Initialization replaces an earlier one.
                init.sourceUrl = attribute(QLatin1String("sourceURL")).toString();
                init.range = readRange(QLatin1String("range"));
                info.initElement = init;
                m_xml.skipCurrentElement();
            } else if (m_xml.name() == QLatin1String("SegmentURL")) {
                // SegmentURL and S entries share one counter, so the limit bounds their sum.
                if (!count(m_listed, m_maxListed, QStringLiteral("SegmentURL and S elements"))) {
                    return;
                }
                if (!info.urls) {
                    info.urls.emplace();
                }
                info.urls->append(DashSegmentUrl{attribute(QLatin1String("media")).toString(),
                                                 readRange(QLatin1String("mediaRange"))});
                m_xml.skipCurrentElement();
            } else {
                m_xml.skipCurrentElement();
            }
        }
    }

    void readTimeline(QList<DashTimelineEntry> &timeline) {
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() != QLatin1String("S")) {
                m_xml.skipCurrentElement();
                continue;
            }
            if (!count(m_listed, m_maxListed, QStringLiteral("SegmentURL and S elements"))) {
                return;
            }
            DashTimelineEntry run;
            readNumber(QLatin1String("t"), run.t);
            std::optional<std::uint64_t> d;
            readNumber(QLatin1String("d"), d);
            // Every S needs a duration; t is optional and stays unset when absent.
            if (!d) {
                fail(QStringLiteral("<S> has no @d."));
                return;
            }
            run.d = *d;
            const QStringView r = attribute(QLatin1String("r")).trimmed();
            // -1 is kept as it is. An empty or missing r leaves run.r at its default, and larger
            // counts are clamped to the int64 maximum.
            if (r == QLatin1String("-1")) {
                run.r = -1;
            } else if (!r.isEmpty()) {
                const std::optional<std::uint64_t> repeats = StreamManifests::decimalInteger(r);
                if (!repeats) {
                    fail(QStringLiteral("@r of <S> is neither a whole number nor -1."));
                    return;
                }
                run.r = static_cast<std::int64_t>(
                    std::min<std::uint64_t>(*repeats, std::numeric_limits<std::int64_t>::max()));
            }
            timeline.append(run);
            m_xml.skipCurrentElement();
        }
    }

    QXmlStreamReader m_xml;
    qsizetype m_maxContainers;
    qsizetype m_maxListed;
    qsizetype m_containers = 0;
    qsizetype m_listed = 0;
    QString m_problem;
};

} // namespace

std::optional<Mpd> read(QByteArrayView text, qsizetype maxContainers, qsizetype maxListed, QString *error) {
    // The Reader lives only for this call, which keeps the borrowed text valid while it is parsed.
    return Reader(text, maxContainers, maxListed).read(error);
}

} // namespace DashDocument
