/*
 * Turns the element-by-element MPD that DashDocument::read returns into a StreamManifest, plus a
 * list of resolved video and audio representations for each period. parse first settles each
 * period's start and length. It then walks Period, AdaptationSet and Representation in order,
 * resolving BaseURLs level by level, merging media attributes and folding the addressing elements
 * into one DashAddressing per representation. The first period that holds any video or audio
 * supplies the variants, appended in the same order as m_periods.first(), so a variant's index is
 * its index there. segments later follows the chosen variant across periods and hands their
 * addressing to DashSegments::expand.
 */
#include "core/detect/DashManifest.h"

#include "core/detect/DashDocument.h"

#include <cstdlib>

namespace {

using namespace DashDocument;

// Video or audio, from what the MPD says of a representation; none for subtitles, thumbnails
// and whatever else cannot be told apart.
std::optional<MediaKind> mediaKindOf(const MediaAttributes &media) {
    // contentType wins; otherwise the mimeType's part before the slash is used, so "video/mp4"
    // gives "video" and an empty mimeType gives an empty type.
    const QString type =
        !media.contentType.isEmpty() ? media.contentType : media.mimeType.section(QLatin1Char('/'), 0, 0);
    if (type == QLatin1String("video")) {
        return MediaKind::Video;
    }
    if (type == QLatin1String("audio")) {
        return MediaKind::Audio;
    }
    // With no type, or the generic "application", the codecs decide first and a size second:
    // application/mp4 with width 1280 is video unless its codecs are audio only.
    if (type.isEmpty() || type == QLatin1String("application")) {
        if (StreamManifests::audioCodecsOnly(media.codecs)) {
            return MediaKind::Audio;
        }
        if (media.width > 0 || media.height > 0) {
            return MediaKind::Video;
        }
    }
    return std::nullopt;
}

// A representation's attributes over its AdaptationSet's.
MediaAttributes mediaOf(const AdaptationSet &set, const Representation &representation) {
    // Starts from the representation's own values; each empty string or non-positive size is taken
    // from the set instead. A representation with width 0 under a set with width 640 gets 640.
    MediaAttributes media = representation.media;
    const MediaAttributes &above = set.media;
    media.mimeType = media.mimeType.isEmpty() ? above.mimeType : media.mimeType;
    media.contentType = media.contentType.isEmpty() ? above.contentType : media.contentType;
    media.codecs = media.codecs.isEmpty() ? above.codecs : media.codecs;
    media.width = media.width > 0 ? media.width : above.width;
    media.height = media.height > 0 ? media.height : above.height;
    return media;
}

// One video or audio representation of one period as read, with what its variant shows.
struct Offer {
    MediaAttributes media;
    bool drm = false;
    // Index of the AdaptationSet within its period, copied to the variant.
    int adaptationSet = 0;
};

// The SegmentTemplate, SegmentList or SegmentBase that governs a representation: the one written
// at the lowest level (a template before a list before a base at the same level), with the
// attributes it leaves out taken from the same kind of element above it.
void foldAddressing(const Addressing &period, const Addressing &set, const Addressing &representation,
                    DashAddressing &out) {
    // Pairs a pointer to one kind of element in an Addressing with the mode that kind yields; the
    // table order makes a template win over a list, and a list over a base, at the same level.
    struct Choice {
        std::optional<SegmentInfo> Addressing::*element;
        DashAddressing::Mode mode;
    };
    static constexpr Choice kChoices[] = {{&Addressing::segmentTemplate, DashAddressing::Mode::Template},
                                          {&Addressing::segmentList, DashAddressing::Mode::List},
                                          {&Addressing::segmentBase, DashAddressing::Mode::Whole}};
    // Lowest first, so the first element found is the most specific one. Inheritance then only
    // looks upward from it.
    const Addressing *levels[] = {&representation, &set, &period}; // lowest first
    for (int level = 0; level < 3; ++level) {
        for (const Choice &choice : kChoices) {
            if (!(levels[level]->*choice.element)) {
                continue;
            }
            SegmentInfo info = *(levels[level]->*choice.element);
            // Nearest ancestor first, so nearer values fill gaps before farther ones. A
            // representation template that sets only media, under a set template with timescale
            // 90000 and a period template with timescale 1000, ends up with timescale 90000.
            for (int above = level + 1; above < 3; ++above) {
                if (levels[above]->*choice.element) {
                    info.inherit(*(levels[above]->*choice.element));
                }
            }
            out.mode = choice.mode;
            // Defaults for attributes written at no level. A duration of 0 later means that no
            // @duration was given.
            out.timescale = info.timescale.value_or(1);
            out.presentationTimeOffset = info.presentationTimeOffset.value_or(0);
            out.startNumber = info.startNumber.value_or(1);
            out.duration = info.duration.value_or(0);
            out.timeline = info.timeline.value_or(QList<DashTimelineEntry>());
            out.media = info.media.value_or(QString());
            out.initialization = info.initialization.value_or(QString());
            out.urls = info.urls.value_or(QList<DashSegmentUrl>());
            // initGiven records an Initialization element even when its sourceURL is empty; an
            // empty source later stands for the BaseURL itself.
            if (info.initElement) {
                out.initGiven = true;
                out.initSource = info.initElement->sourceUrl;
                out.initRange = info.initElement->range;
            }
            return;
        }
    }
    // No addressing element at any level: the representation is the single resource its BaseURL
    // names.
    out.mode = DashAddressing::Mode::Whole; // the BaseURL alone
}

// Resolves one level's BaseURL against the base from above. An absent or empty BaseURL keeps the
// base and leaves given untouched, so once any level writes a BaseURL, given stays true for every
// level below it.
QUrl below(const QUrl &base, const std::optional<QString> &baseUrl, bool &given) {
    if (!baseUrl || baseUrl->isEmpty()) {
        return base;
    }
    given = true;
    return base.resolved(QUrl(*baseUrl, QUrl::TolerantMode));
}

} // namespace

std::optional<double> DashManifest::durationOf(QStringView text) {
    return DashDocument::durationOf(text);
}

DashManifest DashManifest::failed(const QString &error) {
    DashManifest out;
    out.m_error = error;
    return out;
}

DashManifest DashManifest::parse(QByteArrayView text, const QUrl &url) {
    // Checked before parsing, so oversized text never reaches the XML reader.
    if (text.size() > StreamLimits::kMaxManifestBytes) {
        return failed(QStringLiteral("The DASH manifest is larger than %1 MiB.")
                          .arg(StreamLimits::kMaxManifestBytes / (1024 * 1024)));
    }
    QString error;
    const std::optional<Mpd> mpd = DashDocument::read(text, kMaxContainers, kMaxListedSegments, &error);
    if (!mpd) {
        return failed(error);
    }
    DashManifest out;
    StreamManifest &manifest = out.m_manifest;
    manifest.kind = StreamKind::Dash;
    manifest.url = url;
    manifest.live = mpd->dynamic;
    out.m_availabilityStart = mpd->availabilityStart;
    out.m_timeShiftBufferDepth = mpd->timeShiftBufferDepth;

    // Each period's start and length: written, or told by its neighbours and the whole's length.
    const qsizetype periodCount = mpd->periods.size();
    // Starts default to 0, so a first period without a start begins at 0.
    QList<double> starts(periodCount, 0);
    QList<std::optional<double>> durations(periodCount);
    for (qsizetype i = 0; i < periodCount; ++i) {
        const Period &period = mpd->periods[i];
        if (period.start) {
            starts[i] = *period.start;
        } else if (i > 0 && durations[i - 1]) {
            starts[i] = starts[i - 1] + *durations[i - 1];
        } else if (i > 0) {
            return failed(
                QStringLiteral("DASH manifest: period %1 has no start, and the one before it no duration.")
                    .arg(i + 1));
        }
        durations[i] = period.duration;
        // A missing duration is taken from the next period's start, or for the last period from
        // the whole length, never below 0. With starts 0 and 30 the first period lasts 30; a last
        // period starting at 30 in a 100 s presentation lasts 70.
        if (!durations[i] && i + 1 < periodCount && mpd->periods[i + 1].start) {
            durations[i] = std::max(0.0, *mpd->periods[i + 1].start - starts[i]);
        } else if (!durations[i] && i + 1 == periodCount && mpd->mediaPresentationDuration) {
            durations[i] = std::max(0.0, *mpd->mediaPresentationDuration - starts[i]);
        }
    }
    // The whole length is mediaPresentationDuration, else the last period's end; with neither,
    // durationSeconds keeps its default.
    if (mpd->mediaPresentationDuration) {
        manifest.durationSeconds = *mpd->mediaPresentationDuration;
    } else if (periodCount > 0 && durations.last()) {
        manifest.durationSeconds = starts.last() + *durations.last();
    }

    // Every period's video and audio representations, resolved.
    bool mpdBaseGiven = false;
    const QUrl mpdBase = below(url, mpd->baseUrl, mpdBaseGiven);
    for (qsizetype p = 0; p < periodCount; ++p) {
        const Period &period = mpd->periods[p];
        // The given flags pass downward with the bases, so each representation knows whether any
        // level wrote a BaseURL.
        bool periodGiven = mpdBaseGiven;
        const QUrl periodBase = below(mpdBase, period.baseUrl, periodGiven);
        QList<Representation> found;
        for (qsizetype s = 0; s < period.adaptationSets.size(); ++s) {
            const AdaptationSet &set = period.adaptationSets[s];
            bool setGiven = periodGiven;
            const QUrl setBase = below(periodBase, set.baseUrl, setGiven);
            for (const DashDocument::Representation &read : set.representations) {
                // A representation is protected if either it or its AdaptationSet carries
                // ContentProtection.
                const Offer offer{mediaOf(set, read), set.contentProtection || read.contentProtection,
                                  static_cast<int>(s)};
                const std::optional<MediaKind> kind = mediaKindOf(offer.media);
                // Subtitles and anything else unrecognised are dropped here, so they neither
                // become variants nor take part in matching in later periods.
                if (!kind) {
                    continue;
                }
                // Unqualified Representation here is DashManifest's private struct; the one read
                // from the document is named with DashDocument:: explicitly.
                Representation representation{read.id, *kind, read.bandwidth, DashAddressing()};
                DashAddressing &a = representation.addressing;
                a.baseGiven = setGiven;
                a.base = below(setBase, read.baseUrl, a.baseGiven);
                a.representationId = read.id;
                a.bandwidth = read.bandwidth;
                a.periodStart = starts[p];
                a.periodDuration = durations[p];
                foldAddressing(period.addressing, set.addressing, read.addressing, a);
                // m_periods is still empty only while the first period with video or audio is
                // being read, because a period's list is appended only after its loop ends.
                if (out.m_periods.isEmpty()) {
                    // The first period with video or audio: its representations are the variants.
                    if (manifest.variants.size() == StreamLimits::kMaxVariants) {
                        return failed(
                            QStringLiteral("The DASH manifest offers more than %1 representations in "
                                           "one period.")
                                .arg(StreamLimits::kMaxVariants));
                    }
                    StreamVariant variant;
                    variant.id = read.id;
                    variant.kind = *kind;
                    // Empty when no level wrote a BaseURL, rather than the manifest's own URL.
                    variant.url = a.baseGiven ? a.base : QUrl();
                    variant.bandwidth = read.bandwidth;
                    variant.width = offer.media.width;
                    variant.height = offer.media.height;
                    variant.codecs = offer.media.codecs;
                    variant.drm = offer.drm;
                    variant.adaptationSet = offer.adaptationSet;
                    variant.mimeType = offer.media.mimeType;
                    manifest.variants.append(variant);
                    manifest.drm = manifest.drm || offer.drm;
                }
                found.append(representation);
            }
        }
        // Periods without video or audio are left out, so the indices of m_periods do not follow
        // the period numbers.
        if (!found.isEmpty()) {
            out.m_periods.append(found);
        }
    }
    // Also guarantees that segments can use m_periods.first().
    if (out.m_periods.isEmpty()) {
        return failed(QStringLiteral("The DASH manifest offers no video or audio representation."));
    }
    return out;
}

SegmentsResult DashManifest::segments(qsizetype variant, const QDateTime &now) const {
    // The variant count equals the size of m_periods.first(), so a valid index there is valid in
    // the first period.
    if (variant < 0 || variant >= m_manifest.variants.size()) {
        return {{}, QStringLiteral("The DASH manifest has no variant %1.").arg(variant)};
    }
    const Representation &chosen = m_periods.first()[variant];
    QList<DashAddressing> periods;
    for (qsizetype p = 0; p < m_periods.size(); ++p) {
        // In a later period: the same id and kind, else the same kind closest in bandwidth (an
        // inserted period has ids of its own).
        const Representation *match = nullptr;
        // The kind must match, and the same id ends the search. Otherwise the smallest bandwidth
        // difference wins, with the earlier candidate kept on a tie. With a chosen bandwidth of
        // 2000000, a candidate at 1500000 beats one at 2600000. In the first period the chosen
        // representation matches itself.
        for (const Representation &candidate : m_periods[p]) {
            if (candidate.kind != chosen.kind) {
                continue;
            }
            if (candidate.id == chosen.id) {
                match = &candidate;
                break;
            }
            if (match == nullptr || std::llabs(candidate.bandwidth - chosen.bandwidth) <
                                        std::llabs(match->bandwidth - chosen.bandwidth)) {
                match = &candidate;
            }
        }
        if (match == nullptr) {
            return {{},
                    QStringLiteral(
                        "DASH representation \"%1\": the period starting at %2 s has no %3 to continue it.")
                        .arg(chosen.id)
                        .arg(m_periods[p].first().addressing.periodStart)
                        .arg(chosen.kind == MediaKind::Audio ? QStringLiteral("audio")
                                                             : QStringLiteral("video"))};
        }
        periods.append(match->addressing);
    }
    std::optional<DashLiveClock> live;
    // Only a dynamic MPD gets a clock. A static one is expanded without it, and expand then
    // requires at least one segment.
    if (m_manifest.live) {
        live = DashLiveClock{m_availabilityStart, m_timeShiftBufferDepth, now};
    }
    return DashSegments::expand(periods, live);
}
