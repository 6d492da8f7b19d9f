#include "core/detect/StreamChoice.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace StreamChoice {

namespace {

// Higher is better: video before audio, then picture size, then bandwidth, then DEFAULT.
auto rankOf(const StreamVariant &v) {
    const std::int64_t pixels = static_cast<std::int64_t>(v.width) * v.height;
    return std::make_tuple(v.kind == MediaKind::Video, pixels, v.bandwidth, v.isDefault);
}

// For HLS a variant's URL is its own playlist; DASH representations may share a BaseURL.
bool sameOffer(StreamKind stream, const StreamVariant &a, const StreamVariant &b) {
    if (stream == StreamKind::Hls && a.kind == b.kind && !a.url.isEmpty() && a.url == b.url) {
        return true;
    }
    return a.kind == b.kind && a.width == b.width && a.height == b.height && a.bandwidth == b.bandwidth &&
           a.averageBandwidth == b.averageBandwidth && a.codecs == b.codecs && a.name == b.name &&
           a.language == b.language;
}

} // namespace

QList<qsizetype> offered(const StreamManifest &manifest) {
    const QList<StreamVariant> &variants = manifest.variants;
    QList<qsizetype> ranked;
    for (qsizetype i = 0; i < variants.size(); ++i) {
        if (!variants[i].drm) {
            ranked.append(i);
        }
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&](qsizetype a, qsizetype b) { return rankOf(variants[a]) > rankOf(variants[b]); });
    // Of repeats the better ranked stays: an HLS audio-only variant and the rendition that points
    // to the same playlist are one offer.
    QList<qsizetype> order;
    for (const qsizetype i : ranked) {
        const bool repeat = std::any_of(order.cbegin(), order.cend(), [&](qsizetype kept) {
            return sameOffer(manifest.kind, variants[kept], variants[i]);
        });
        if (!repeat) {
            order.append(i);
        }
    }
    return order;
}

namespace {

// The first variant of kind in the order offered() gives; -1 when there is none.
qsizetype bestOf(const StreamManifest &manifest, MediaKind kind) {
    for (const qsizetype i : offered(manifest)) {
        if (manifest.variants[i].kind == kind) {
            return i;
        }
    }
    return -1;
}

} // namespace

qsizetype audioFor(const StreamManifest &manifest, qsizetype video) {
    const QList<StreamVariant> &variants = manifest.variants;
    if (video < 0 || video >= variants.size() || variants[video].kind != MediaKind::Video) {
        return -1;
    }
    const StreamVariant &v = variants[video];
    if (manifest.kind == StreamKind::Hls) {
        // Renditions in manifest order: the group's DEFAULT one, else its first.
        qsizetype first = -1;
        for (qsizetype i = 0; i < variants.size() && !v.audioGroup.isEmpty(); ++i) {
            if (variants[i].isRendition() && variants[i].groupId == v.audioGroup) {
                if (variants[i].isDefault) {
                    return i;
                }
                first = first < 0 ? i : first;
            }
        }
        return first;
    }
    if (StreamManifests::hasAudioCodec(v.codecs)) {
        return -1;
    }
    return bestOf(manifest, MediaKind::Audio);
}

Pair bestPair(const StreamManifest &manifest) {
    Pair pair;
    pair.video = bestOf(manifest, MediaKind::Video);
    pair.audio = pair.video < 0 ? bestOf(manifest, MediaKind::Audio) : audioFor(manifest, pair.video);
    return pair;
}

std::int64_t estimatedBytes(const StreamVariant &variant, double durationSeconds) {
    const std::int64_t bitsPerSecond =
        variant.averageBandwidth > 0 ? variant.averageBandwidth : variant.bandwidth;
    if (bitsPerSecond <= 0 || !(durationSeconds > 0)) {
        return 0;
    }
    const double bytes = static_cast<double>(bitsPerSecond) / 8 * durationSeconds;
    constexpr double kMax = 9.2e18; // just under the largest std::int64_t
    return bytes >= kMax ? static_cast<std::int64_t>(kMax) : static_cast<std::int64_t>(bytes);
}

std::int64_t estimatedBytes(const StreamManifest &manifest, const Pair &pair) {
    std::int64_t total = 0;
    for (const qsizetype i : {pair.video, pair.audio}) {
        if (i >= 0 && i < manifest.variants.size() &&
            __builtin_add_overflow(total, estimatedBytes(manifest.variants[i], manifest.durationSeconds),
                                   &total)) {
            return std::numeric_limits<std::int64_t>::max();
        }
    }
    return total;
}

} // namespace StreamChoice
